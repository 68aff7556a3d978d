// Entry of the menu-bar panel: a transparent page whose rounded card floats on the panel window.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { TrayPanel } from "../features/scheduler/TrayPanel";
import "../lib/i18n";
import "../styles/fonts";
import "../styles/base.css";
import "../styles/trayPanel.css";

createRoot(document.getElementById("tray-panel-root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <TrayPanel />
    </ErrorBoundary>
  </StrictMode>,
);
