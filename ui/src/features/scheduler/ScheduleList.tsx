// The schedules page's list: sections by flow (roots, then chain targets indented), each item with
// its status dot, switch, cron sentence, next run and actions. Only the rows on screen (and a
// margin) are drawn, so a list of thousands of schedules costs a few dozen items.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { Link2, Pencil, Play, Plus, Square, Trash2, Workflow } from "lucide-react";
import { IconButton, Toggle } from "../settings/controls";
import type { ScheduledCommand } from "./schedulerStore";
import { PulsingDot } from "./steppedMotion";
import { useWindowedRows, WINDOW_KEY_ATTRIBUTE } from "../../components/windowedRows";
import { describeCron, formatDate, listRows, listSections, nextRunText, type ListItem, type ListRow, type ListSection } from "./scheduleModel";

/** Height of an item not drawn yet: head, cron line and paddings. */
const ITEM_ESTIMATE = 58;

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
  const { t, i18n } = useTranslation("scheduler");
  const now = useNow();
  const sections = useMemo(() => listSections(schedules), [schedules]);
  const rows = useMemo(() => listRows(sections), [sections]);
  const rowWindow = useWindowedRows({ count: rows.length, keyOf: (index) => rows[index]?.key ?? "", estimate: ITEM_ESTIMATE });
  const { scrollToIndex } = rowWindow;
  const scroll = useRef<HTMLDivElement | null>(null);
  const latestRows = useRef(rows);
  latestRows.current = rows;

  // A newly selected schedule (chosen in the details' chain view, or from elsewhere) is brought into view.
  // Only a new selection moves the view (the user's own scrolling is left alone).
  const latestScrollToIndex = useRef(scrollToIndex);
  latestScrollToIndex.current = scrollToIndex;
  useEffect(() => {
    if (selectedId === null) return;
    const index = latestRows.current.findIndex((row) => row.kind === "item" && row.item.schedule.id === selectedId);
    if (index >= 0) latestScrollToIndex.current(index);
  }, [selectedId]);

  // Up and Down move between the items' names; the item beyond the drawn ones is drawn first.
  const moveFocus = useCallback(
    (event: KeyboardEvent<HTMLDivElement>) => {
      if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
      const current = (event.target as HTMLElement).closest<HTMLElement>("[data-schedule-id]")?.dataset.scheduleId;
      const all = latestRows.current;
      const index = all.findIndex((row) => row.kind === "item" && row.item.schedule.id === current);
      if (index < 0) return;
      const step = event.key === "ArrowDown" ? 1 : -1;
      let next = index + step;
      while (next >= 0 && next < all.length && all[next]!.kind !== "item") next += step;
      const target = all[next];
      if (target?.kind !== "item") return;
      event.preventDefault();
      scrollToIndex(next);
      const id = target.item.schedule.id;
      const focusNext = () =>
        [...(scroll.current?.querySelectorAll<HTMLElement>("[data-schedule-id]") ?? [])]
          .find((element) => element.dataset.scheduleId === id)
          ?.querySelector<HTMLElement>(".sched-item__name")
          ?.focus();
      focusNext();
      requestAnimationFrame(focusNext);
    },
    [scrollToIndex],
  );

  const setScroller = useCallback(
    (element: HTMLDivElement | null) => {
      scroll.current = element;
      rowWindow.scrollerRef(element);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [rowWindow.scrollerRef],
  );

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

  // The drawn rows, gathered back into their sections.
  const drawn: { section: ListSection; rows: ListRow[] }[] = [];
  for (const row of rows.slice(rowWindow.start, rowWindow.end)) {
    const last = drawn[drawn.length - 1];
    if (last && last.section === row.section) last.rows.push(row);
    else drawn.push({ section: row.section, rows: [row] });
  }
  const item = (row: ListRow & { kind: "item" }) => (
    <ScheduleItem
      key={row.key}
      schedule={row.item.schedule}
      isChainTarget={row.item.isChainTarget}
      selected={row.item.schedule.id === selectedId}
      isRunning={running.has(row.item.schedule.id)}
      now={now}
      actions={actions}
      t={t}
      language={i18n.language}
    />
  );
  return (
    <div className="sched-list" data-testid="schedule-list">
      <div className="sched-list__scroll" ref={setScroller} onKeyDown={moveFocus}>
        <div style={{ paddingTop: rowWindow.padTop, paddingBottom: rowWindow.padBottom }}>
          {drawn.map(({ section, rows: sectionRows }) => (
            <section key={section.flowGroupId ?? "ungrouped"} className="sched-section" data-testid={`section-${section.flowGroupId ?? "ungrouped"}`}>
              {sectionRows.map((row) =>
                row.kind === "gap" ? (
                  <div key={row.key} className="sched-section__gap" aria-hidden {...{ [WINDOW_KEY_ATTRIBUTE]: row.key }} />
                ) : row.kind === "heading" ? (
                  <h3 key={row.key} className="sched-section__heading" {...{ [WINDOW_KEY_ATTRIBUTE]: row.key }}>
                    <Workflow size={12} aria-hidden />
                    <span>{t("list.flow", { name: section.headingName })}</span>
                  </h3>
                ) : null,
              )}
              {sectionRows.some((row) => row.kind === "item") && (
                <ul className="sched-section__items">{sectionRows.map((row) => (row.kind === "item" ? item(row) : null))}</ul>
              )}
            </section>
          ))}
        </div>
      </div>
      <button type="button" className="sched-new" data-testid="list-new" onClick={actions.create}>
        <Plus size={16} aria-hidden />
        {t("list.newSchedule")}
      </button>
    </div>
  );
}

function NextRun({ at, now, t, language }: { at: number | null | undefined; now: number; t: TFunction<"scheduler">; language: string }) {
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
      time = formatDate(next.at, language);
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
  t,
  language,
}: ListItem & {
  selected: boolean;
  isRunning: boolean;
  now: number;
  actions: ListActions;
  /** The list's texts and language (a hook per item would be dear beside the item itself). */
  t: TFunction<"scheduler">;
  language: string;
}) {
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
      data-schedule-id={schedule.id}
      {...{ [WINDOW_KEY_ATTRIBUTE]: schedule.id }}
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
        <NextRun at={schedule.nextRunAt} now={now} t={t} language={language} />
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
