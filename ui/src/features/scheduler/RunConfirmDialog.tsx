// The question a due run that requires confirmation asks, over whatever the main window shows:
// one dialog per waiting run, oldest first. Skip and Run answer the scheduler; the dialog closes
// once the answer is delivered, or shows the core's text when it could not be.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { schedulerApi } from "../../lib/api";
import { errorText } from "../../lib/bridge";
import { Dialog } from "../settings/controls";
import { listenInOrder, useConfirmationStore, WINDOW_SUBSCRIPTIONS } from "./schedulerEvents";
import "./schedules.css";

/** The main window's scheduler listeners, for the window's whole life and on every route. */
export function useSchedulerWindowEvents() {
  useEffect(() => listenInOrder(WINDOW_SUBSCRIPTIONS), []);
}

export function RunConfirmDialog() {
  const { t } = useTranslation("scheduler");
  const pending = useConfirmationStore((s) => s.pending[0]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    setBusy(false);
    setError(null);
  }, [pending?.scheduleId]);

  if (!pending) return null;
  const answer = async (approved: boolean) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await schedulerApi.confirmExecution(pending.scheduleId, approved);
      useConfirmationStore.getState().remove(pending.scheduleId);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      key={pending.scheduleId}
      title={t("page.runConfirm", { name: pending.name })}
      onClose={() => void answer(false)}
      className="sched-confirm"
      testId="run-confirm-dialog"
    >
      <pre className="sched-confirm__command">{pending.command}</pre>
      {error && (
        <p className="sched-error" role="alert">
          {error}
        </p>
      )}
      <div className="settings-dialog__actions">
        <button type="button" className="settings-button" data-autofocus data-testid="run-confirm-skip" disabled={busy} onClick={() => void answer(false)}>
          {t("page.skip")}
        </button>
        <button
          type="button"
          className="settings-button settings-button--primary"
          data-testid="run-confirm-run"
          disabled={busy}
          aria-busy={busy}
          onClick={() => void answer(true)}
        >
          {t("page.run")}
        </button>
      </div>
    </Dialog>
  );
}
