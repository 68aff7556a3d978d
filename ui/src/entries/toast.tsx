// Entry of the toast window: only the pill, without the main window's start-up.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "../app/ErrorBoundary";
import { ToastPage } from "../features/toast/ToastPage";
import "../lib/i18n";
import "../styles/fonts";
import "../styles/base.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <ToastPage />
    </ErrorBoundary>
  </StrictMode>,
);
