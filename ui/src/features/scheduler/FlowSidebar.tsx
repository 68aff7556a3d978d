// The flow mode's sidebar: the schedules in no flow, to add to the chosen group with a click or by
// dragging onto the canvas, a quick form for a new one, and the schedules of other flows, dimmed.
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { GripVertical, Plus } from "lucide-react";
import { IconButton } from "../settings/controls";
import type { ScheduledCommand } from "./schedulerStore";
import { CHAIN_ONLY_CRON, createDisabled, dropPlacement, plusPlacement, quickCreatePlacement } from "./flowModel";
import { useWindowedRows, WINDOW_KEY_ATTRIBUTE } from "../../components/windowedRows";
import { lastError, reportFailure, store } from "./flowWrites";

interface SidebarProps {
  schedules: ScheduledCommand[];
  groupId: string | null;
  memberCount: number;
  canvas: React.RefObject<HTMLDivElement | null>;
}

function QuickCreate({ groupId, memberCount, onClose }: { groupId: string | null; memberCount: number; onClose: () => void }) {
  const { t } = useTranslation("scheduler");
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const ready = name.trim() !== "" && command.trim() !== "" && !busy;
  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    const placement = groupId ? { flowGroupId: groupId, ...quickCreatePlacement(memberCount) } : {};
    const result = await createDisabled(
      store(),
      { name: name.trim(), command: command.trim(), cronExpression: CHAIN_ONLY_CRON, ...placement },
      lastError,
    );
    setBusy(false);
    if (result.error !== null) {
      setError(result.error);
      if (!result.schedule) return;
    }
    onClose();
  };
  const keys = (event: React.KeyboardEvent) => {
    if (event.key === "Escape") onClose();
  };
  return (
    <div className="flow-quick" data-testid="flow-quick-create">
      <input
        className="settings-input"
        autoFocus
        placeholder={t("flow.namePlaceholder")}
        aria-label={t("flow.namePlaceholder")}
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={keys}
      />
      <input
        className="settings-input flow-mono"
        placeholder={t("flow.commandPlaceholder")}
        aria-label={t("flow.commandPlaceholder")}
        value={command}
        onChange={(e) => setCommand(e.target.value)}
        onKeyDown={(e) => {
          keys(e);
          if (e.key === "Enter") void submit();
        }}
      />
      {error && (
        <p className="flow-error" role="alert">
          {error}
        </p>
      )}
      <div className="flow-quick__buttons">
        <button type="button" className="settings-button" onClick={onClose}>
          {t("flow.cancel")}
        </button>
        <button type="button" className="settings-button settings-button--primary" disabled={!ready} onClick={() => void submit()}>
          {groupId ? t("flow.createAndAdd") : t("flow.create")}
        </button>
      </div>
    </div>
  );
}

/** A sidebar row dragged by the pointer; released over the canvas it joins the chosen group there. */
function useRowDrag(groupId: string | null, canvas: React.RefObject<HTMLDivElement | null>) {
  const [ghost, setGhost] = useState<{ name: string; x: number; y: number } | null>(null);
  const start = (schedule: ScheduledCommand, event: React.PointerEvent<HTMLElement>) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
    const origin = { x: event.clientX, y: event.clientY };
    let moved = false;
    const move = (e: PointerEvent) => {
      if (!moved && Math.hypot(e.clientX - origin.x, e.clientY - origin.y) < 4) return;
      moved = true;
      setGhost({ name: schedule.name, x: e.clientX, y: e.clientY });
    };
    const up = (e: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setGhost(null);
      const rect = canvas.current?.getBoundingClientRect();
      if (!moved || !groupId || !rect) return;
      const placement = dropPlacement({ x: e.clientX, y: e.clientY }, rect);
      if (!placement) return;
      void store()
        .updateSchedule(schedule.id, { flowGroupId: groupId, ...placement })
        .then(reportFailure);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return { ghost, start };
}

/** Height of a sidebar row not drawn yet. */
const SIDEBAR_ROW_ESTIMATE = 28;

/**
 * The sidebar's rows in order, as its windowed list draws them: the schedules in no flow (or the
 * hint that all are in flows), then the divider with its hint and the schedules of other flows.
 */
type SidebarRow =
  | { kind: "free" | "other"; key: string; schedule: ScheduledCommand; first: boolean }
  | { kind: "allInFlows" | "divider"; key: string };

export function sidebarRows(schedules: readonly ScheduledCommand[], groupId: string | null): SidebarRow[] {
  const ungrouped = schedules.filter((s) => !s.flowGroupId);
  const others = schedules.filter((s) => !!s.flowGroupId && s.flowGroupId !== groupId);
  const rows: SidebarRow[] = ungrouped.map((schedule, index) => ({ kind: "free", key: schedule.id, schedule, first: index === 0 }));
  if (ungrouped.length === 0) rows.push({ kind: "allInFlows", key: "all-in-flows" });
  if (others.length > 0) {
    rows.push({ kind: "divider", key: "divider" });
    others.forEach((schedule, index) => rows.push({ kind: "other", key: schedule.id, schedule, first: index === 0 }));
  }
  return rows;
}

export function FlowSidebar({ schedules, groupId, memberCount, canvas }: SidebarProps) {
  const { t } = useTranslation("scheduler");
  const [quickOpen, setQuickOpen] = useState(false);
  const { ghost, start } = useRowDrag(groupId, canvas);
  const rows = useMemo(() => sidebarRows(schedules, groupId), [schedules, groupId]);
  const rowWindow = useWindowedRows({ count: rows.length, keyOf: (index) => rows[index]?.key ?? "", estimate: SIDEBAR_ROW_ESTIMATE });
  const drawn = rows.slice(rowWindow.start, rowWindow.end);
  const add = (schedule: ScheduledCommand) => {
    if (!groupId) return;
    void store()
      .updateSchedule(schedule.id, { flowGroupId: groupId, ...plusPlacement(memberCount) })
      .then(reportFailure);
  };
  const keyed = (row: SidebarRow) => ({ [WINDOW_KEY_ATTRIBUTE]: row.key });
  const follows = (row: SidebarRow) => (row.kind === "free" || row.kind === "other") && !row.first;
  const free = drawn.filter((row) => row.kind === "free");
  const others = drawn.filter((row) => row.kind === "other");
  return (
    <aside className="flow-sidebar" data-testid="flow-sidebar" ref={rowWindow.scrollerRef}>
      <div className="flow-sidebar__head">
        <div>
          <h2 className="flow-sidebar__title">{t("flow.schedules")}</h2>
          <p className="flow-hint">{t("flow.clickToAdd")}</p>
        </div>
        <IconButton label={t("flow.newSchedule")} testId="flow-new-schedule" onClick={() => setQuickOpen(true)}>
          <Plus size={14} aria-hidden />
        </IconButton>
      </div>
      {quickOpen && <QuickCreate groupId={groupId} memberCount={memberCount} onClose={() => setQuickOpen(false)} />}
      <div style={{ paddingTop: rowWindow.padTop, paddingBottom: rowWindow.padBottom }}>
        <ul className="flow-rows">
          {free.map((row) =>
            row.kind === "free" ? (
              <li
                key={row.key}
                className={`flow-row${follows(row) ? " flow-row--follows" : ""}`}
                data-testid={`flow-row-${row.schedule.id}`}
                onPointerDown={(e) => start(row.schedule, e)}
                {...keyed(row)}
              >
                <GripVertical size={12} className="flow-row__grip" aria-hidden />
                <span className={`flow-dot${row.schedule.isEnabled ? " flow-dot--on" : ""}`} aria-hidden />
                <span className="flow-row__name">{row.schedule.name}</span>
                {groupId && (
                  <IconButton
                    label={t("flow.addToFlow")}
                    className="flow-icon-button flow-row__add"
                    testId={`flow-add-${row.schedule.id}`}
                    onClick={() => add(row.schedule)}
                  >
                    <Plus size={12} aria-hidden />
                  </IconButton>
                )}
              </li>
            ) : null,
          )}
        </ul>
        {drawn.map((row) =>
          row.kind === "allInFlows" ? (
            <div key={row.key} className="flow-sidebar__note" {...keyed(row)}>
              <p className="flow-hint flow-hint--empty">{t("flow.allInFlows")}</p>
            </div>
          ) : row.kind === "divider" ? (
            <div key={row.key} className="flow-sidebar__note" {...keyed(row)}>
              <hr className="flow-divider" />
              <p className="flow-hint">{t("flow.inOtherFlows")}</p>
            </div>
          ) : null,
        )}
        {others.length > 0 && (
          <ul className="flow-rows flow-rows--dimmed">
            {others.map((row) =>
              row.kind === "other" ? (
                <li key={row.key} className={`flow-row flow-row--static${follows(row) ? " flow-row--follows" : ""}`} {...keyed(row)}>
                  <span className={`flow-dot${row.schedule.isEnabled ? " flow-dot--on" : ""}`} aria-hidden />
                  <span className="flow-row__name">{row.schedule.name}</span>
                </li>
              ) : null,
            )}
          </ul>
        )}
      </div>
      {ghost && (
        <div className="flow-ghost" style={{ left: ghost.x + 8, top: ghost.y + 8 }}>
          {ghost.name}
        </div>
      )}
    </aside>
  );
}
