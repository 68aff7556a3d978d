// Entry of the palette window: the palette page alone (its own small bundle), without the main
// window's start-up.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { PalettePage } from "../features/palette/PalettePage";
import { initCrashReporting } from "../features/reporting/crashReporting";
import "../lib/i18n";
import "../styles/fonts";
import "../styles/base.css";

void initCrashReporting();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <PalettePage />
    </ErrorBoundary>
  </StrictMode>,
);
