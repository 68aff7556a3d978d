// Offers the library rows that belong to no account to the user who just signed in. Deleting
// them asks first; a failure shows the core's text and keeps the dialog.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog, DialogActions } from "../settings/controls";
import { useAuthStore } from "./authStore";
import "./account.css";

export function ClaimDataDialog() {
  const { t } = useTranslation("common");
  const show = useAuthStore((s) => s.showClaimDataDialog);
  const counts = useAuthStore((s) => s.unclaimedDataCounts);
  const error = useAuthStore((s) => s.claimError);
  const claim = useAuthStore((s) => s.claimLocalData);
  const later = useAuthStore((s) => s.skipClaimLocalData);
  const remove = useAuthStore((s) => s.deleteUnclaimedData);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);

  if (!show || !counts) return null;
  const run = async (action: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  };

  if (confirming) {
    return (
      <Dialog key="confirm" title={t("claimData.deleteConfirmTitle")} onClose={() => setConfirming(false)} testId="claim-delete-confirm">
        <p className="settings-dialog__message">{t("claimData.deleteConfirmMessage")}</p>
        <DialogActions
          cancelLabel={t("claimData.cancel")}
          onCancel={() => setConfirming(false)}
          focusCancel
          actionLabel={t("claimData.deleteConfirm")}
          onAction={() =>
            void run(async () => {
              await remove();
              setConfirming(false);
            })
          }
          disabled={busy}
          danger
          actionTestId="claim-delete-confirmed"
        />
      </Dialog>
    );
  }

  const rows = (
    [
      ["commands", counts.snippets],
      ["folders", counts.folders],
      ["tags", counts.tags],
    ] as const
  ).filter(([, count]) => count > 0);
  return (
    <Dialog key="claim" title={t("claimData.title")} onClose={later} testId="claim-data-dialog" className="account-dialog">
      <p className="settings-dialog__message">{t("claimData.description")}</p>
      <div className="account-counts">
        {rows.map(([key, count]) => (
          <div key={key} className="account-counts__row" data-count={key}>
            <span>{t(`claimData.${key}`)}</span>
            <span>{count}</span>
          </div>
        ))}
        <div className="account-counts__row account-counts__row--total">
          <span>{t("claimData.total")}</span>
          <span data-testid="claim-total">{counts.snippets + counts.folders + counts.tags}</span>
        </div>
      </div>
      {error && (
        <div className="account-error" role="alert" data-testid="claim-error">
          {error}
        </div>
      )}
      <div className="account-claim__actions">
        <button
          type="button"
          className="settings-button settings-button--primary"
          data-testid="claim-data"
          disabled={busy}
          onClick={() => void run(claim)}
        >
          {t("claimData.claimThisData")}
        </button>
        <button type="button" className="settings-button" data-testid="claim-later" data-autofocus onClick={later}>
          {t("claimData.decideLater")}
        </button>
        <button
          type="button"
          className="settings-button settings-button--danger"
          data-testid="claim-delete"
          disabled={busy}
          onClick={() => setConfirming(true)}
        >
          {t("claimData.deleteThisData")}
        </button>
      </div>
      <p className="account-hint">{t("claimData.decideLaterHint")}</p>
    </Dialog>
  );
}
