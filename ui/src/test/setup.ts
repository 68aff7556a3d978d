import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import "../lib/i18n";

// A page's answer can take a few seconds to be drawn on a machine busy with other work.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  // Build tests run without a document (in node).
  if (typeof window !== "undefined") delete window.webkit;
});
