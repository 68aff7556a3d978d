// The sign-in completion page ("/auth/callback" of the main window): completes the sign-in from
// its query under the same rule as the deep link (a code and this run's state), or, outside the
// desktop, forwards the code to the program's deep link.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useSearchParams } from "react-router";
import { isDesktopShell } from "../../lib/bridge";
import { useAuthStore } from "./authStore";
import "./account.css";

export function AuthCallbackPage() {
  const { t } = useTranslation("auth");
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const code = params.get("code");
  const state = params.get("state");
  const failure = params.get("error_description") ?? params.get("error");
  const user = useAuthStore((s) => s.user);
  const storeError = useAuthStore((s) => s.error);
  const [done, setDone] = useState(false);

  useEffect(() => {
    if (failure || !code) return;
    if (!isDesktopShell()) {
      const link = new URL("tessary://auth/callback");
      link.searchParams.set("code", code);
      if (state) link.searchParams.set("state", state);
      window.location.href = link.toString();
      return;
    }
    void useAuthStore
      .getState()
      .handleCallbackQuery(code, state)
      .finally(() => setDone(true));
  }, [code, state, failure]);

  const failed = Boolean(failure) || !code || (done && !user);
  const message = failure ?? (!code ? t("callback.noCode") : storeError);
  return (
    <div className="full-screen account-callback" data-testid="auth-callback-page">
      {failed ? (
        <>
          <h1>{t("callback.failed")}</h1>
          {message && <p role="alert">{message}</p>}
          <button type="button" className="settings-button" onClick={() => void navigate("/")}>
            {t("callback.close")}
          </button>
        </>
      ) : user ? (
        <>
          <h1>{t("callback.success")}</h1>
          <p>{t("callback.successHint")}</p>
          <button type="button" className="settings-button" onClick={() => void navigate("/")}>
            {t("callback.closeWindow")}
          </button>
        </>
      ) : (
        <p>{t("callback.completing")}</p>
      )}
    </div>
  );
}
