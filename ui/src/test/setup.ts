import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import "../lib/i18n";

afterEach(() => {
  cleanup();
  // Build tests run without a document (in node).
  if (typeof window !== "undefined") delete window.webkit;
});
