// Entry of the diff windows: the diff page alone, without the main window's start-up.
import "./diffEarly";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { ThemeProvider } from "../app/ThemeProvider";
import { DiffPage } from "../features/diff/DiffPage";
import { initCrashReporting } from "../features/reporting/crashReporting";
import "../lib/i18n";
import "../styles/fonts";
import "../styles/base.css";

void initCrashReporting();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <ThemeProvider>
        <DiffPage />
      </ThemeProvider>
    </ErrorBoundary>
  </StrictMode>,
);
