// The selected schedule's settings above its run history: name and state, command, the cron
// sentence with directory, time-out and retries, the chain view and the pre-check.
import { memo } from "react";
import { useTranslation } from "react-i18next";
import { Check, X } from "lucide-react";
import type { ScheduledCommand } from "./schedulerStore";
import { describeCron } from "./scheduleModel";

interface ScheduleDetailsProps {
  schedule: ScheduledCommand;
  schedules: ScheduledCommand[];
  onSelect: (id: string) => void;
}

function ChainTarget({
  id,
  schedules,
  kind,
  onSelect,
}: {
  id: string;
  schedules: ScheduledCommand[];
  kind: "success" | "failure";
  onSelect: (id: string) => void;
}) {
  const { t } = useTranslation("scheduler");
  const target = schedules.find((s) => s.id === id);
  return (
    <div className={`sched-chain__link sched-chain__link--${kind}`}>
      {kind === "success" ? <Check size={14} aria-hidden /> : <X size={14} aria-hidden />}
      <span aria-hidden>→</span>
      <button
        type="button"
        className="sched-chain__box"
        data-testid={`chain-${kind}`}
        onClick={() => target && onSelect(target.id)}
      >
        {target?.name ?? t("page.unknown")}
      </button>
    </div>
  );
}

export const ScheduleDetails = memo(function ScheduleDetails({ schedule, schedules, onSelect }: ScheduleDetailsProps) {
  const { t } = useTranslation("scheduler");
  const cron = schedule.cronExpression ?? "";
  const parts = [
    describeCron(cron) ?? cron,
    `${t("page.dir")}: ${schedule.workingDirectory ?? "~"}`,
    `${t("page.timeout")}: ${schedule.timeoutSeconds ?? 300}s`,
  ];
  if ((schedule.retryCount ?? 0) > 0) parts.push(`${t("page.retries")}: ${schedule.retryCount}`);
  const success = schedule.onSuccessScheduleId;
  const failure = schedule.onFailureScheduleId;

  return (
    <div className="sched-details" data-testid="schedule-details">
      <div className="sched-details__title">
        <h2>{schedule.name}</h2>
        <span className={`sched-badge ${schedule.isEnabled ? "sched-badge--success" : "sched-badge--skipped"}`}>
          {schedule.isEnabled ? t("page.active") : t("page.disabled")}
        </span>
      </div>
      <pre className="sched-details__command">{schedule.command}</pre>
      <p className="sched-details__line" data-testid="schedule-details-line">
        {parts.join(" · ")}
      </p>
      {(success || failure) && (
        <div className="sched-chain" data-testid="schedule-chain">
          <span className="sched-field__label">{t("page.chain")}:</span>
          <span className="sched-chain__box sched-chain__box--self">{schedule.name}</span>
          <div className="sched-chain__links">
            {success && <ChainTarget id={success} schedules={schedules} kind="success" onSelect={onSelect} />}
            {failure && <ChainTarget id={failure} schedules={schedules} kind="failure" onSelect={onSelect} />}
          </div>
        </div>
      )}
      {schedule.conditionCommand && (
        <p className="sched-details__line">
          {t("page.preCheck")}: <code>{schedule.conditionCommand}</code>
        </p>
      )}
    </div>
  );
});
