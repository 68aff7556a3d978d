import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import "../lib/i18n";

afterEach(() => {
  cleanup();
  delete window.webkit;
});
