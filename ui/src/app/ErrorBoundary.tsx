// Catches a rendering error anywhere below it and shows the full-window error screen; only a
// reload leaves it.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { captureErrorWithContext } from "../features/reporting/crashReporting";
import "./screens.css";

export function ErrorFallback() {
  const { t } = useTranslation("common");
  return (
    <div className="full-screen error-fallback" role="alert" data-testid="error-fallback">
      <h1 className="error-fallback__title">{t("errorFallback.title")}</h1>
      <p className="error-fallback__message">{t("errorFallback.message")}</p>
      <button type="button" className="button button--primary" onClick={() => window.location.reload()}>
        {t("errorFallback.reload")}
      </button>
    </div>
  );
}

interface ErrorBoundaryState {
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { failed: false };

  static getDerivedStateFromError(): ErrorBoundaryState {
    return { failed: true };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("Failed to render:", error, info.componentStack);
    captureErrorWithContext(error, { component: "ErrorBoundary" });
  }

  override render(): ReactNode {
    return this.state.failed ? <ErrorFallback /> : this.props.children;
  }
}
