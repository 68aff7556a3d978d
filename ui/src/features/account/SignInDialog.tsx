// The sign-in dialog: the two providers, the store's error, and while a sign-in is out in the
// browser a busy state that closing abandons.
import { useTranslation } from "react-i18next";
import { Github, Loader2, X } from "lucide-react";
import { Dialog } from "../settings/controls";
import { useAuthStore } from "./authStore";
import type { OAuthProvider } from "./backend";
import "./account.css";

function GoogleMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 48 48" aria-hidden>
      <path fill="#EA4335" d="M24 9.5c3.5 0 6.6 1.2 9 3.6l6.7-6.7C35.6 2.5 30.2 0 24 0 14.6 0 6.6 5.4 2.7 13.3l7.8 6C12.4 13.6 17.7 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.5 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.7c-.6 3-2.3 5.5-4.8 7.2l7.6 5.9c4.4-4.1 7-10.1 7-17.6z" />
      <path fill="#FBBC05" d="M10.5 28.7c-.5-1.4-.8-3-.8-4.7s.3-3.3.8-4.7l-7.8-6C1 16.6 0 20.2 0 24s1 7.4 2.7 10.7l7.8-6z" />
      <path fill="#34A853" d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.6-5.9c-2.1 1.4-4.9 2.3-8.3 2.3-6.3 0-11.6-4.1-13.5-9.8l-7.8 6C6.6 42.6 14.6 48 24 48z" />
    </svg>
  );
}

export function SignInDialog() {
  const { t } = useTranslation("auth");
  const isConfigured = useAuthStore((s) => s.isConfigured);
  const isLoading = useAuthStore((s) => s.isLoading);
  const error = useAuthStore((s) => s.error);
  const close = useAuthStore((s) => s.closeAuthModal);
  const signIn = useAuthStore((s) => s.signIn);
  const clearError = useAuthStore((s) => s.clearError);

  if (!isConfigured) {
    return (
      <Dialog title={t("notConfigured.title")} onClose={close} testId="sign-in-dialog" className="account-dialog">
        <button type="button" className="account-dialog__close" aria-label={t("close")} onClick={close}>
          <X size={16} />
        </button>
        <p className="settings-dialog__message">{t("notConfigured.message")}</p>
        <div className="settings-dialog__actions">
          <button type="button" className="settings-button" data-autofocus onClick={close}>
            {t("notConfigured.close")}
          </button>
        </div>
      </Dialog>
    );
  }

  const choose = (provider: OAuthProvider) => {
    if (isLoading) return;
    clearError();
    void signIn(provider);
  };

  return (
    <Dialog
      title={t("headerTitleMain")}
      onClose={close}
      testId="sign-in-dialog"
      className="account-dialog"
    >
      <button type="button" className="account-dialog__close" aria-label={t("close")} onClick={close}>
        <X size={16} />
      </button>
      <p className="settings-dialog__message">{t("description")}</p>
      {error && (
        <div className="account-error" role="alert" data-testid="sign-in-error">
          {error}
        </div>
      )}
      <div className="account-providers">
        <button
          type="button"
          className="account-provider account-provider--google"
          data-testid="sign-in-google"
          disabled={isLoading}
          onClick={() => choose("google")}
        >
          {isLoading ? <Loader2 size={16} className="settings-spin" /> : <GoogleMark />}
          {t("buttonGoogle")}
        </button>
        <button
          type="button"
          className="account-provider account-provider--github"
          data-testid="sign-in-github"
          disabled={isLoading}
          onClick={() => choose("github")}
        >
          {isLoading ? <Loader2 size={16} className="settings-spin" /> : <Github size={16} />}
          {t("buttonGithub")}
        </button>
      </div>
      {isLoading && (
        <p className="account-hint" data-testid="sign-in-waiting">
          {t("waiting")}
        </p>
      )}
      <p className="account-hint">{t("termsNotice")}</p>
      <div className="account-features">
        <div className="account-features__title">{t("features.title")}</div>
        <ul>
          <li>{t("features.packSharing")}</li>
          <li>{t("features.profile")}</li>
        </ul>
      </div>
    </Dialog>
  );
}
