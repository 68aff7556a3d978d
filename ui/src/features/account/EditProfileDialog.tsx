// Edits the display name and avatar of the signed-in user's profile.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Camera, Loader2, Upload, X } from "lucide-react";
import { errorText } from "../../lib/bridge";
import { Dialog, DialogActions } from "../settings/controls";
import { Avatar } from "./Avatar";
import { useAuthStore } from "./authStore";
import { uploadAvatar } from "./backend";
import { AVATAR_ACCEPT } from "./avatar";

export function EditProfileDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation("common");
  const user = useAuthStore((s) => s.user);
  const profile = useAuthStore((s) => s.profile);
  const updateProfile = useAuthStore((s) => s.updateProfile);
  const [displayName, setDisplayName] = useState(profile?.displayName ?? "");
  const [avatarUrl, setAvatarUrl] = useState(profile?.avatarUrl ?? "");
  const [saving, setSaving] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);

  const upload = async (file: File | undefined) => {
    if (!file || !user) return;
    setUploading(true);
    setError(null);
    try {
      const { url, error: failure } = await uploadAvatar(user.id, file);
      if (failure) setError(failure);
      else if (url) setAvatarUrl(url);
    } catch (failure) {
      setError(errorText(failure) || t("editProfile.failedToUpload"));
    } finally {
      setUploading(false);
      if (chooser.current) chooser.current.value = "";
    }
  };

  const save = async () => {
    if (saving || uploading) return;
    setSaving(true);
    setError(null);
    try {
      const { error: failure } = await updateProfile({ displayName: displayName.trim(), avatarUrl: avatarUrl.trim() });
      if (failure) setError(failure);
      else onClose();
    } catch (failure) {
      setError(errorText(failure) || t("editProfile.failedToSave"));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog title={t("editProfile.title")} onClose={onClose} testId="edit-profile-dialog" className="account-dialog">
      <button type="button" className="account-dialog__close" aria-label={t("editProfile.close")} onClick={onClose}>
        <X size={16} />
      </button>
      <div className="account-edit__preview" aria-label={t("editProfile.avatarPreview")}>
        <Avatar url={avatarUrl} size={72} />
        <button
          type="button"
          className="settings-icon-button"
          aria-label={t("editProfile.uploadAvatar")}
          title={t("editProfile.uploadAvatar")}
          disabled={uploading}
          onClick={() => chooser.current?.click()}
        >
          {uploading ? <Loader2 size={16} className="settings-spin" /> : <Camera size={16} />}
        </button>
        <span className="account-hint">{t("editProfile.uploadHint")}</span>
      </div>
      <label className="account-field">
        <span>{t("editProfile.displayName")}</span>
        <input
          className="settings-input"
          data-testid="edit-profile-name"
          value={displayName}
          placeholder={t("editProfile.enterDisplayName")}
          onChange={(event) => setDisplayName(event.target.value)}
        />
      </label>
      <label className="account-field">
        <span>{t("editProfile.avatarUrl")}</span>
        <span className="account-field__row">
          <input
            className="settings-input"
            data-testid="edit-profile-avatar"
            value={avatarUrl}
            placeholder="https://example.com/avatar.png"
            onChange={(event) => setAvatarUrl(event.target.value)}
          />
          <button
            type="button"
            className="settings-icon-button"
            aria-label={t("editProfile.uploadFile")}
            title={t("editProfile.uploadFile")}
            disabled={uploading}
            onClick={() => chooser.current?.click()}
          >
            <Upload size={16} />
          </button>
        </span>
        <span className="account-hint">{t("editProfile.avatarUrlHint")}</span>
      </label>
      <input
        ref={chooser}
        type="file"
        hidden
        accept={AVATAR_ACCEPT}
        data-testid="edit-profile-file"
        onChange={(event) => void upload(event.target.files?.[0])}
      />
      {error && (
        <div className="account-error" role="alert" data-testid="edit-profile-error">
          {error}
        </div>
      )}
      <DialogActions
        cancelLabel={t("editProfile.cancel")}
        onCancel={onClose}
        actionLabel={
          <>
            {saving && <Loader2 size={16} className="settings-spin" />}
            {saving ? t("editProfile.saving") : t("editProfile.saveChanges")}
          </>
        }
        onAction={() => void save()}
        disabled={saving || uploading}
        actionTestId="edit-profile-save"
      />
    </Dialog>
  );
}
