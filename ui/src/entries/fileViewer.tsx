// Entry of the file-viewer windows: the viewer page alone, without the main window's start-up.
import "./fileViewerEarly";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { ThemeProvider } from "../app/ThemeProvider";
import { FileViewerPage } from "../features/files/FileViewerPage";
import { initCrashReporting } from "../features/reporting/crashReporting";
import "../lib/i18n";
import "../styles/fonts";
import "../styles/base.css";

void initCrashReporting();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <ThemeProvider>
        <FileViewerPage />
      </ThemeProvider>
    </ErrorBoundary>
  </StrictMode>,
);
