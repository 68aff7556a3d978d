// Entry of the main page: the main window, and any window whose path the host answers with it.
import { markStartup } from "../lib/startupMarks";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { AppRoot } from "../app/AppRoot";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { initCrashReporting } from "../features/reporting/crashReporting";
import "../lib/i18n";
import "../styles/fonts";
import "../styles/base.css";

markStartup("entry-run");
void document.fonts?.ready.then(() => markStartup("fonts-ready"));
void initCrashReporting();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <BrowserRouter>
        <AppRoot />
      </BrowserRouter>
    </ErrorBoundary>
  </StrictMode>,
);
