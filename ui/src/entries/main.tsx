// Entry of the main page: the main window, and any window whose path the host answers with it.
import { markStartup } from "../lib/startupMarks";
import "./mainEarly";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { AppRoot } from "../app/AppRoot";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { beginStartup } from "../app/startup";
import { windowPageForPath } from "../app/windowPaths";
import { initCrashReporting } from "../features/reporting/crashReporting";
import "../lib/i18n";
import "../styles/fonts";
import "../styles/base.css";

markStartup("entry-run");
void document.fonts?.ready.then(() => markStartup("fonts-ready"));
void initCrashReporting();

// The longest the first render waits for the main window's start-up before it shows the loading
// screen instead.
const FIRST_SCREEN_WAIT_MS = 250;

// The main window's start-up begins before the first render, which waits a moment for it: with
// the stored settings in by then (usually: the first module asked for them), the window draws its
// first screen at once rather than the loading screen and then the first screen.
if (windowPageForPath(window.location.pathname) === null) {
  const waited = new Promise((resolve) => setTimeout(resolve, FIRST_SCREEN_WAIT_MS));
  await Promise.race([beginStartup().catch(() => {}), waited]);
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <BrowserRouter>
        <AppRoot />
      </BrowserRouter>
    </ErrorBoundary>
  </StrictMode>,
);
