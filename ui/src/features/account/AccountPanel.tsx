// The settings category "account": not configured, signed out, or the signed-in user.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Loader2, LogOut, Pencil } from "lucide-react";
import { useAuthStore } from "./authStore";
import { Avatar } from "./Avatar";
import { EditProfileDialog } from "./EditProfileDialog";
import { shownName } from "./identity";
import "../settings/settings.css";
import "./account.css";

export function AccountPanel() {
  const { t } = useTranslation("settings");
  const isConfigured = useAuthStore((s) => s.isConfigured);
  const user = useAuthStore((s) => s.user);
  const profile = useAuthStore((s) => s.profile);
  const isLoading = useAuthStore((s) => s.isLoading);
  const error = useAuthStore((s) => s.error);
  const isAuthModalOpen = useAuthStore((s) => s.isAuthModalOpen);
  const openAuthModal = useAuthStore((s) => s.openAuthModal);
  const signOut = useAuthStore((s) => s.signOut);
  const [editing, setEditing] = useState(false);

  let body;
  if (!isConfigured) {
    body = (
      <div className="account-notice" data-testid="account-not-configured">
        <strong>{t("account.cloudNotConfigured")}</strong>
        <p>{t("account.cloudNotConfiguredDesc")}</p>
      </div>
    );
  } else if (!user) {
    body = (
      <div className="account-card" data-testid="account-signed-out">
        <Avatar url={null} size={56} />
        <div className="account-card__text">
          <strong>{t("account.welcomeTitle")}</strong>
          <p>{t("account.welcomeDesc")}</p>
        </div>
        <button
          type="button"
          className="settings-button settings-button--primary"
          data-testid="account-sign-in"
          onClick={openAuthModal}
        >
          {t("account.signInSignUp")}
        </button>
      </div>
    );
  } else {
    body = (
      <div className="account-card" data-testid="account-signed-in" data-user-id={user.id}>
        <button
          type="button"
          className="account-avatar-button"
          aria-label={t("account.editProfile")}
          title={t("account.editProfile")}
          onClick={() => setEditing(true)}
        >
          <Avatar url={profile?.avatarUrl} size={56} />
          <span className="account-avatar-button__overlay" aria-hidden>
            <Pencil size={16} />
          </span>
        </button>
        <div className="account-card__text">
          <strong data-testid="account-name">
            {shownName(profile?.displayName, user.email)}
            <button
              type="button"
              className="settings-icon-button"
              aria-label={t("account.editProfile")}
              title={t("account.editProfile")}
              onClick={() => setEditing(true)}
            >
              <Pencil size={16} />
            </button>
          </strong>
          <p data-testid="account-email">{user.email}</p>
        </div>
        <button
          type="button"
          className="settings-icon-button"
          data-testid="account-sign-out"
          aria-label={t("account.signOut")}
          title={t("account.signOut")}
          disabled={isLoading}
          onClick={() => void signOut()}
        >
          {isLoading ? <Loader2 size={16} className="settings-spin" /> : <LogOut size={16} />}
        </button>
      </div>
    );
  }

  return (
    <section className="account-panel" data-testid="account-panel">
      <h1 className="settings-content__title">{t("account.title")}</h1>
      {error && !isAuthModalOpen && (
        <div className="account-error" role="alert" data-testid="account-error">
          {error}
        </div>
      )}
      {body}
      {editing && <EditProfileDialog onClose={() => setEditing(false)} />}
    </section>
  );
}
