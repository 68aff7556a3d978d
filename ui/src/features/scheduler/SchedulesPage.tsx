// The schedules page ("/schedules"): the schedules by flow at the left, the selected one's details
// and run history at the right, or the form in place of the list. Everything goes through the
// scheduler store; a failure shows the core's text where the user acted.
import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useShallow } from "zustand/react/shallow";
import { useLocation, useNavigate } from "react-router";
import { ArrowLeft, Info, X } from "lucide-react";
import type { JsonRecord } from "../../lib/api/types";
import { isDesktopShell } from "../../lib/bridge";
import i18n from "../../lib/i18n";
import { openFolderDialog, saveFileDialog, writeChosenFile } from "../../lib/fileDialog";
import { DragRegion } from "../../app/DragRegion";
import { toast } from "../../app/toastStore";
import { SettingsConfirmDialog, type ConfirmRequest } from "../settings/controls";
import { PAGE_SUBSCRIPTIONS, listenInOrder } from "./schedulerEvents";
import { useSchedulerStore, type ScheduledCommand } from "./schedulerStore";
import { ScheduleDetails } from "./ScheduleDetails";
import { ScheduleForm } from "./ScheduleForm";
import { groupIntoFlow } from "./flowModel";
import { ScheduleChat } from "./ScheduleChat";
import { ScheduleList, type ListActions } from "./ScheduleList";
import { RunHistory, type SaveOutput } from "./RunHistory";
import { flowView } from "./flowViewLoader";
import "./schedules.css";

const FlowView = flowView.Component;

export const MCP_BANNER_KEY = "tessary-mcp-banner-dismissed";

type Mode = "list" | "create" | "edit" | "flow";

/** The store's text of the last failure, for a toast. */
function lastError(): string {
  return useSchedulerStore.getState().error ?? "";
}

/** Whether the MCP banner shows: not dismissed, and the schedule server not installed in Claude Code. */
function useMcpBanner(): [boolean, () => void] {
  const [shown, setShown] = useState(() => localStorage.getItem(MCP_BANNER_KEY) !== "true");
  useEffect(() => {
    if (!shown || !isDesktopShell()) return;
    let current = true;
    import("../../lib/api/mcp")
      .then(({ mcpApi }) =>
        mcpApi
          .checkStatus()
          .then((status) => {
            if (current && status["installedInClaude"] === true) setShown(false);
          })
          .catch((error: unknown) => console.error("[scheduler] MCP status check failed:", error)),
      )
      .catch((error: unknown) => console.error("[scheduler] MCP module import failed:", error));
    return () => {
      current = false;
    };
    // Asked once per visit.
  }, []);
  return [
    shown,
    () => {
      localStorage.setItem(MCP_BANNER_KEY, "true");
      setShown(false);
    },
  ];
}

/** Loads the schedules; a list that cannot be read says why (the store keeps the core's text). */
async function loadSchedules(): Promise<void> {
  await useSchedulerStore.getState().loadSchedules();
  const failure = useSchedulerStore.getState().error;
  if (failure) toast.error(failure);
}

// The load asked for by the first drawing of a visit (a navigation, by its key). React may throw a
// drawing away before it is on screen and draw the page again: the list's answer arriving while
// the page is still being drawn does that. The drawings of one visit share the one load instead
// of asking for the whole list again; once the page is on screen, a later visit asks anew.
let visitLoad: { visit: string; load: Promise<void> } | null = null;

/** Loads and follows the scheduler while the page shows, and again when the window shows again. */
function usePageState() {
  const visit = useLocation().key;
  // The list is asked for as the page is first drawn, not once that frame is on screen: its
  // answer then arrives while the page is still being laid out.
  useState(() => {
    if (visitLoad?.visit !== visit) visitLoad = { visit, load: loadSchedules() };
  });
  useEffect(() => {
    visitLoad = null;
    void useSchedulerStore.getState().reconcileRunningState();
    const unlisten = listenInOrder(PAGE_SUBSCRIPTIONS);
    const onVisible = () => {
      if (document.visibilityState !== "visible") return;
      const current = useSchedulerStore.getState();
      void loadSchedules();
      void current.reconcileRunningState();
      if (current.selectedScheduleId !== null) void current.loadExecutions(current.selectedScheduleId);
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      unlisten();
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
}

function Splitter({ share, onChange, column }: { share: number; onChange: (share: number) => void; column: React.RefObject<HTMLDivElement | null> }) {
  const { t } = useTranslation("scheduler");
  const clamp = (value: number) => Math.min(0.8, Math.max(0.15, value));
  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    const height = column.current?.getBoundingClientRect().height ?? 0;
    if (height <= 0) return;
    const startY = event.clientY;
    const startShare = share;
    const target = event.currentTarget;
    target.setPointerCapture(event.pointerId);
    const move = (e: PointerEvent) => onChange(clamp(startShare + (e.clientY - startY) / height));
    const up = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", up);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", up);
  };
  return (
    <div
      className="sched-splitter no-drag"
      role="separator"
      aria-orientation="horizontal"
      aria-label={t("page.resizeDetails")}
      aria-valuenow={Math.round(share * 100)}
      aria-valuemin={15}
      aria-valuemax={80}
      tabIndex={0}
      data-testid="details-splitter"
      onPointerDown={onPointerDown}
      onKeyDown={(event) => {
        if (event.key === "ArrowUp") onChange(clamp(share - 0.05));
        else if (event.key === "ArrowDown") onChange(clamp(share + 0.05));
      }}
    />
  );
}

/** The form's Browse button: the desktop's folder chooser. */
export function chooseFolder(title: string): Promise<string | null> {
  return openFolderDialog({ title });
}

/** A save button of the run history: the save dialog, then the text written to the chosen file. */
export const saveOutput: SaveOutput = async (text, fileName) => {
  const path = await saveFileDialog({
    title: i18n.t("history.saveOutput", { ns: "scheduler" }),
    defaultName: fileName,
    filters: [
      { name: "Text", extensions: ["txt", "log", "md"] },
      { name: "All", extensions: [] },
    ],
  });
  if (path === null) return false;
  await writeChosenFile(path, text);
  return true;
};

export function SchedulesPage() {
  const { t } = useTranslation("scheduler");
  const navigate = useNavigate();
  const schedules = useSchedulerStore((s) => s.schedules);
  const selectedId = useSchedulerStore((s) => s.selectedScheduleId);
  const executions = useSchedulerStore((s) => s.executions);
  // Which schedules run, not their output: output arrives many times a second and redraws the
  // live block alone.
  const runningIds = useSchedulerStore(useShallow((s) => [...s.runningExecutions.keys()]));
  const running = useMemo(() => new Set(runningIds), [runningIds]);
  const [mode, setMode] = useState<Mode>("list");
  // The view the form returns to.
  const [formFrom, setFormFrom] = useState<"list" | "flow">("list");
  const [editing, setEditing] = useState<ScheduledCommand | null>(null);
  const [detailsShare, setDetailsShare] = useState(0.4);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [bannerShown, dismissBanner] = useMcpBanner();
  const column = useRef<HTMLDivElement>(null);

  usePageState();

  const store = () => useSchedulerStore.getState();
  const selected = schedules.find((s) => s.id === selectedId) ?? null;

  const openForm = (schedule: ScheduledCommand | null, from: "list" | "flow" = "list") => {
    setEditing(schedule);
    setFormFrom(from);
    setMode(schedule ? "edit" : "create");
  };
  const closeForm = () => {
    setEditing(null);
    setMode(formFrom);
  };
  const editFromFlow = useCallback((schedule: ScheduledCommand) => openForm(schedule, "flow"), []);

  const save = async (input: JsonRecord): Promise<string | null> => {
    const saved = editing ? await store().updateSchedule(editing.id, input) : await store().createSchedule(input);
    if (!saved) return lastError();
    await groupIntoFlow(saved, store().schedules);
    closeForm();
    return null;
  };

  // Stable across renders, so that list items redraw only for their own changes.
  const actions = useMemo<ListActions>(
    () => ({
      select: (id) => store().setSelectedSchedule(id),
      toggle: (id) => {
        void store()
          .toggleSchedule(id)
          .then((result) => result ?? toast.error(lastError()));
      },
      runNow: (id) => {
        void store()
          .runNow(id)
          .then((result) => result ?? toast.error(lastError()));
      },
      stop: (id) => void store().cancelExecution(id),
      edit: (schedule) => openForm(schedule),
      remove: (schedule) =>
        setConfirm({
          title: t("page.deleteTitle", { name: schedule.name }),
          message: t("page.deleteMessage"),
          confirmLabel: t("list.delete"),
          destructive: true,
          onConfirm: async () => {
            if (!(await store().deleteSchedule(schedule.id))) toast.error(lastError());
          },
        }),
      create: () => openForm(null),
    }),
    [t],
  );

  // Stable while the selection stays, so that the history redraws only for its own changes.
  const selectedName = selected?.name ?? null;
  const clearHistory = useCallback(() => {
    if (selectedId === null) return;
    setConfirm({
      title: t("history.clearTitle", { name: selectedName }),
      message: t("history.clearMessage"),
      confirmLabel: t("history.clear"),
      destructive: true,
      onConfirm: async () => {
        if (!(await store().clearExecutions(selectedId))) toast.error(lastError());
      },
    });
  }, [selectedId, selectedName, t]);
  const cancelSelected = useCallback(() => {
    if (selectedId !== null) void store().cancelExecution(selectedId);
  }, [selectedId]);

  const formOpen = mode === "create" || mode === "edit";

  return (
    <DragRegion className="sched-page" data-testid="schedules-page">
      <header className="sched-header" data-drag-surface>
        <button type="button" className="settings-icon-button" aria-label={t("page.back")} title={t("page.back")} onClick={() => void navigate("/")}>
          <ArrowLeft size={16} aria-hidden />
        </button>
        <h1 className="sched-header__title">{t("page.schedules")}</h1>
        <div className="sched-switch" role="tablist" aria-label={t("page.schedules")}>
          <button
            type="button"
            role="tab"
            aria-selected={mode !== "flow"}
            className={`sched-switch__button${mode !== "flow" ? " sched-switch__button--active" : ""}`}
            data-testid="mode-list"
            onClick={() => {
              setEditing(null);
              setMode("list");
            }}
          >
            {t("page.list")}
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={mode === "flow"}
            className={`sched-switch__button${mode === "flow" ? " sched-switch__button--active" : ""}`}
            data-testid="mode-flow"
            onClick={() => {
              setEditing(null);
              setMode("flow");
            }}
          >
            {t("page.flow")}
          </button>
        </div>
      </header>
      {bannerShown && (
        <div className="sched-banner" data-testid="mcp-banner">
          <Info size={16} aria-hidden />
          <span>{t("page.mcpBanner")}</span>
          <button type="button" className="sched-link" onClick={() => void navigate("/settings?category=integrations")}>
            {t("page.mcpBannerLink")}
          </button>
          <button type="button" className="settings-icon-button" aria-label={t("page.dismiss")} title={t("page.dismiss")} onClick={dismissBanner}>
            <X size={14} aria-hidden />
          </button>
        </div>
      )}
      {mode === "flow" ? (
        <Suspense fallback={null}>
          <FlowView onEdit={editFromFlow} />
        </Suspense>
      ) : (
        <div className="sched-body">
          <aside className={`sched-left${formOpen ? " sched-left--form" : ""}`}>
            {formOpen ? (
              <ScheduleForm
                key={editing?.id ?? "new"}
                schedule={editing}
                onSave={save}
                onCancel={closeForm}
                chooseFolder={chooseFolder}
              />
            ) : (
              <ScheduleList schedules={schedules} selectedId={selectedId} running={running} actions={actions} />
            )}
          </aside>
          <div className="sched-right" ref={column}>
            {formOpen ? null : selected ? (
              <>
                <div className="sched-right__details" style={{ flexBasis: `${detailsShare * 100}%` }}>
                  <ScheduleDetails schedule={selected} schedules={schedules} onSelect={actions.select} />
                </div>
                <Splitter share={detailsShare} onChange={setDetailsShare} column={column} />
                <div className="sched-right__history">
                  <RunHistory
                    executions={executions}
                    scheduleName={selected.name}
                    runningId={running.has(selected.id) ? selected.id : null}
                    onClear={clearHistory}
                    onCancel={cancelSelected}
                    saveOutput={saveOutput}
                  />
                </div>
              </>
            ) : (
              <p className="sched-empty" data-testid="select-hint">
                {t("page.selectSchedule")}
              </p>
            )}
          </div>
        </div>
      )}
      <ScheduleChat />
      {confirm && <SettingsConfirmDialog request={confirm} onClose={() => setConfirm(null)} />}
    </DragRegion>
  );
}
