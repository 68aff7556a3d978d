// Entry of the file-viewer windows: the viewer page alone, without the main window's start-up.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { WindowPage } from "../app/windowPages";
import { initCrashReporting } from "../features/reporting/crashReporting";
import "../lib/i18n";
import "../styles/fonts";
import "../styles/base.css";

void initCrashReporting();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <WindowPage kind="file-viewer" />
    </ErrorBoundary>
  </StrictMode>,
);
