// The schedules page's list: sections by flow (roots, then chain targets indented), each item with
// its status dot, switch, cron sentence, next run and actions.
import { memo, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link2, Pencil, Play, Plus, Square, Trash2, Workflow } from "lucide-react";
import { IconButton, Toggle } from "../settings/controls";
import type { ScheduledCommand } from "./schedulerStore";
import { PulsingDot } from "./steppedMotion";
import { describeCron, listSections, nextRunText, type ListItem } from "./scheduleModel";

export interface ListActions {
  select: (id: string) => void;
  toggle: (id: string) => void;
  runNow: (id: string) => void;
  stop: (id: string) => void;
  edit: (schedule: ScheduledCommand) => void;
  remove: (schedule: ScheduledCommand) => void;
  create: () => void;
}

interface ScheduleListProps {
  schedules: ScheduledCommand[];
  selectedId: string | null;
  /** The schedules with a run going. */
  running: ReadonlySet<string>;
  actions: ListActions;
}

/** The current time, redrawn every 30 seconds for the next-run texts. */
function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function ScheduleList({ schedules, selectedId, running, actions }: ScheduleListProps) {
  const { t } = useTranslation("scheduler");
  const now = useNow();
  const sections = useMemo(() => listSections(schedules), [schedules]);
  if (schedules.length === 0) {
    return (
      <div className="sched-list sched-list--empty" data-testid="schedule-list">
        <p className="sched-muted">{t("list.noSchedules")}</p>
        <button type="button" className="sched-link" data-testid="list-create-first" onClick={actions.create}>
          {t("list.createFirst")}
        </button>
      </div>
    );
  }
  return (
    <div className="sched-list" data-testid="schedule-list">
      <div className="sched-list__scroll">
        {sections.map((section) => (
          <section key={section.flowGroupId ?? "ungrouped"} className="sched-section" data-testid={`section-${section.flowGroupId ?? "ungrouped"}`}>
            {section.headingName !== null && (
              <h3 className="sched-section__heading">
                <Workflow size={12} aria-hidden />
                <span>{t("list.flow", { name: section.headingName })}</span>
              </h3>
            )}
            <ul className="sched-section__items">
              {section.items.map((item) => (
                <ScheduleItem
                  key={item.schedule.id}
                  schedule={item.schedule}
                  isChainTarget={item.isChainTarget}
                  selected={item.schedule.id === selectedId}
                  isRunning={running.has(item.schedule.id)}
                  now={now}
                  actions={actions}
                />
              ))}
            </ul>
          </section>
        ))}
      </div>
      <button type="button" className="sched-new" data-testid="list-new" onClick={actions.create}>
        <Plus size={16} aria-hidden />
        {t("list.newSchedule")}
      </button>
    </div>
  );
}

function NextRun({ at, now }: { at: number | null | undefined; now: number }) {
  const { t, i18n } = useTranslation("scheduler");
  const next = nextRunText(at, now);
  let time: string;
  switch (next.kind) {
    case "none":
      time = t("list.notAvailable");
      break;
    case "soon":
      time = t("list.lessThanMinute");
      break;
    case "minutes":
      time = `${next.value}m`;
      break;
    case "hours":
      time = `${next.value}h`;
      break;
    case "date":
      time = new Date(next.at).toLocaleDateString(i18n.language);
      break;
  }
  return <span className="sched-item__next">{t("list.next", { time })}</span>;
}

// Drawn again only when its own schedule, selection or running state changes (output arrives often;
// a reload keeps unchanged schedules).
const ScheduleItem = memo(function ScheduleItem({
  schedule,
  isChainTarget,
  selected,
  isRunning,
  now,
  actions,
}: ListItem & {
  selected: boolean;
  isRunning: boolean;
  now: number;
  actions: ListActions;
}) {
  const { t } = useTranslation("scheduler");
  const cron = schedule.cronExpression ?? "";
  const linked = !!schedule.onSuccessScheduleId || !!schedule.onFailureScheduleId;
  let dot = <span className="sched-dot sched-dot--none" aria-hidden />;
  if (isRunning) dot = <PulsingDot title={t("list.running")} />;
  else if (schedule.lastStatus === "success") dot = <span className="sched-dot sched-dot--success" title={t("list.lastRunSuccess")} />;
  else if (schedule.lastStatus)
    dot = <span className="sched-dot sched-dot--failure" title={t("list.lastRunStatus", { status: schedule.lastStatus })} />;

  return (
    <li
      className={`sched-item${selected ? " sched-item--selected" : ""}${isChainTarget ? " sched-item--target" : ""}${isRunning ? " sched-item--running" : ""}`}
      data-testid={`schedule-item-${schedule.id}`}
      onClick={() => actions.select(schedule.id)}
    >
      <div className="sched-item__head">
        {dot}
        <button
          type="button"
          className="sched-item__name"
          aria-current={selected}
          onClick={(event) => {
            event.stopPropagation();
            actions.select(schedule.id);
          }}
        >
          {schedule.name}
        </button>
        {linked && <Link2 size={12} className="sched-violet" aria-hidden />}
        <span className="sched-item__switch" onClick={(event) => event.stopPropagation()}>
          {isChainTarget ? (
            <span className="sched-item__chain-word">{t("list.chain")}</span>
          ) : (
            <Toggle
              checked={schedule.isEnabled}
              label={schedule.name}
              testId={`schedule-toggle-${schedule.id}`}
              onChange={() => actions.toggle(schedule.id)}
            />
          )}
        </span>
      </div>
      <div className="sched-item__cron">
        {describeCron(cron) ?? cron}
        {schedule.timezone ? ` (${schedule.timezone})` : ""}
      </div>
      {!isChainTarget && schedule.isEnabled && typeof schedule.nextRunAt === "number" && (
        <NextRun at={schedule.nextRunAt} now={now} />
      )}
      <div className="sched-item__actions" onClick={(event) => event.stopPropagation()}>
        {isRunning ? (
          <IconButton
            label={t("list.stop")}
            className="settings-icon-button sched-icon-button--stop"
            testId={`schedule-stop-${schedule.id}`}
            onClick={() => actions.stop(schedule.id)}
          >
            <Square size={14} aria-hidden />
          </IconButton>
        ) : (
          <IconButton label={t("list.runNow")} testId={`schedule-run-${schedule.id}`} onClick={() => actions.runNow(schedule.id)}>
            <Play size={14} aria-hidden />
          </IconButton>
        )}
        <IconButton label={t("list.edit")} testId={`schedule-edit-${schedule.id}`} onClick={() => actions.edit(schedule)}>
          <Pencil size={14} aria-hidden />
        </IconButton>
        <IconButton
          label={t("list.delete")}
          className="settings-icon-button sched-icon-button--danger"
          testId={`schedule-delete-${schedule.id}`}
          onClick={() => actions.remove(schedule)}
        >
          <Trash2 size={14} aria-hidden />
        </IconButton>
      </div>
    </li>
  );
});
