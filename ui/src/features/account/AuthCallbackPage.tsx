// The sign-in completion page ("/auth/callback" of the main window): completes the sign-in from
// its query under the same rule as the deep link (a code and this run's state), or, outside the
// desktop, forwards the code to the program's deep link. Its buttons close the window (the main
// window hides) and leave the page at "/", so that the window comes back on its home page.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useSearchParams } from "react-router";
import { CheckCircle2, Loader2, XCircle } from "lucide-react";
import { isDesktopShell } from "../../lib/bridge";
import { currentWindow } from "../../lib/host";
import { useAuthStore } from "./authStore";
import type { LinkRefusal } from "./signInLink";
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
  const [refusal, setRefusal] = useState<LinkRefusal | null>(null);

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
      .then(setRefusal)
      .finally(() => setDone(true));
  }, [code, state, failure]);

  const close = () => {
    if (isDesktopShell()) currentWindow.close().catch((error: unknown) => console.error("Failed to close the window:", error));
    void navigate("/", { replace: true });
  };

  const failed = Boolean(failure) || !code || (done && !user);
  const message = failure ?? (!code ? t("callback.noCode") : refusal ? t(`callback.refused.${refusal}`) : storeError);
  return (
    <div className="full-screen account-callback" data-testid="auth-callback-page">
      {failed ? (
        <>
          <XCircle size={40} className="account-callback__icon account-callback__icon--failed" aria-hidden />
          <h1>{t("callback.failed")}</h1>
          {message && <p role="alert">{message}</p>}
          <button type="button" className="settings-button" onClick={close}>
            {t("callback.close")}
          </button>
        </>
      ) : user ? (
        <>
          <CheckCircle2 size={40} className="account-callback__icon account-callback__icon--done" aria-hidden />
          <h1>{t("callback.success")}</h1>
          <p>{t("callback.successHint")}</p>
          <button type="button" className="settings-button" onClick={close}>
            {t("callback.closeWindow")}
          </button>
        </>
      ) : (
        <p>
          <Loader2 size={16} className="account-callback__spinner" aria-hidden /> {t("callback.completing")}
        </p>
      )}
    </div>
  );
}
