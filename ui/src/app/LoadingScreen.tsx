import { useTranslation } from "react-i18next";
import "./screens.css";

/** Full-window screen shown until the main window's start-up is done. */
export function LoadingScreen() {
  const { t } = useTranslation("common");
  return (
    <div className="full-screen loading-screen" data-testid="loading-screen">
      {t("status.loading")}
    </div>
  );
}
