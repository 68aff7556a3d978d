// The menu-bar panel: the runs in progress with their elapsed time, last output lines and a stop
// button, the next three schedules due, and buttons that open the library, the palette, the
// terminal workspace or the schedules page. The page mounts once; the core shows and hides its
// window, and the scheduler's events keep it current in between.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { AlertTriangle, Clock, Square } from "lucide-react";
import { emit } from "../../lib/bridge";
import { schedulerApi, settingsApi, windowsApi } from "../../lib/api";
import { currentWindow } from "../../lib/host";
import { useSchedulerStore, type RunningExecution } from "./schedulerStore";
import { listenInOrder, onScheduleEnded, onScheduleOutput, onScheduleStarted, type Subscription } from "./schedulerEvents";
import { formatElapsed, formatNextRun, lastOutputLines, upcomingSchedules } from "./trayPanelModel";
import "./trayPanel.css";

export const PANEL_WIDTH = 380;
export const PANEL_MIN_HEIGHT = 120;
export const PANEL_MAX_HEIGHT = 560;

type PrimaryAction = "open_palette" | "open_library";

/** Loads the state once and follows the four schedule events for the life of the page. */
async function loadInitialState(setPrimary: (action: PrimaryAction) => void) {
  const store = useSchedulerStore.getState();
  await store.loadSchedules();
  const [snapshots, longRunning] = await Promise.all([
    schedulerApi.getRunningSnapshots().catch(() => []),
    schedulerApi.getLongRunningScheduleIds().catch(() => []),
  ]);
  for (const snapshot of snapshots) {
    const scheduleId = snapshot.scheduleId as string;
    // A start heard before the snapshot arrived is newer: it stays.
    if (useSchedulerStore.getState().runningExecutions.has(scheduleId)) continue;
    const run: RunningExecution = { scheduleId, startedAt: snapshot.startedAt as number, output: "" };
    if (typeof snapshot.name === "string") run.name = snapshot.name;
    if (typeof snapshot.command === "string") run.command = snapshot.command;
    useSchedulerStore.getState().setRunningExecution(scheduleId, run);
  }
  for (const id of longRunning) useSchedulerStore.getState().markLongRunning(id);
  try {
    const settings = await settingsApi.get();
    setPrimary(settings.trayClickAction === "open_library" ? "open_library" : "open_palette");
  } catch {
    // The Palette button stays the primary one.
  }
}

const SUBSCRIPTIONS: readonly Subscription[] = [
  ["schedule-started", onScheduleStarted],
  ["schedule-output", onScheduleOutput],
  [
    "schedule-executed",
    (payload) => {
      const id = (payload as { scheduleId?: unknown } | null)?.scheduleId;
      if (typeof id === "string") onScheduleEnded(id);
    },
  ],
  [
    "schedule-long-running",
    (payload) => {
      const id = (payload as { scheduleId?: unknown } | null)?.scheduleId;
      if (typeof id === "string") useSchedulerStore.getState().markLongRunning(id);
    },
  ],
];

function useSchedulerEvents() {
  useEffect(() => listenInOrder(SUBSCRIPTIONS), []);
}

/** Keeps the window as tall as the card, within the panel's limits. */
function useWindowFitsCard(card: React.RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    const element = card.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const height = Math.min(PANEL_MAX_HEIGHT, Math.max(PANEL_MIN_HEIGHT, Math.round(element.getBoundingClientRect().height)));
      currentWindow.setSize(PANEL_WIDTH, height).catch(() => {});
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [card]);
}

function hidePanel() {
  windowsApi.hideTrayPanel().catch(() => {});
}

async function openMainRoute(route: string) {
  try {
    await windowsApi.showLibraryWindow();
    await emit("tray-navigate", { route });
  } catch {
    // The panel hides all the same.
  }
  hidePanel();
}

async function openPalette() {
  try {
    await windowsApi.showPaletteWindow();
  } catch {
    // The panel hides all the same.
  }
  hidePanel();
}

export function TrayPanel() {
  const { t, i18n } = useTranslation("scheduler");
  const schedules = useSchedulerStore((s) => s.schedules);
  const running = useSchedulerStore((s) => s.runningExecutions);
  const longRunning = useSchedulerStore((s) => s.longRunningSet);
  const [primary, setPrimary] = useState<PrimaryAction>("open_palette");
  const [now, setNow] = useState(() => Date.now());
  const card = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void loadInitialState(setPrimary);
  }, []);
  useSchedulerEvents();
  useWindowFitsCard(card);
  useEffect(() => {
    // The elapsed times and next runs count on only while the panel is on show: hidden (most of
    // its life), the card is not drawn again every second.
    let tick: ReturnType<typeof setInterval> | undefined;
    const follow = () => {
      clearInterval(tick);
      tick = undefined;
      if (document.visibilityState === "hidden") return;
      setNow(Date.now());
      tick = setInterval(() => setNow(Date.now()), 1000);
    };
    follow();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") hidePanel();
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("visibilitychange", follow);
    return () => {
      clearInterval(tick);
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("visibilitychange", follow);
    };
  }, []);

  const byId = new Map(schedules.map((s) => [s.id, s]));
  const upcoming = upcomingSchedules(schedules, running);
  const buttonClass = (action: PrimaryAction | null) =>
    `tray-panel__button${action !== null && action === primary ? " tray-panel__button--primary" : ""}`;

  return (
    <div className="tray-panel" ref={card} data-testid="tray-panel">
      <section className="tray-panel__section" aria-label={t("tray.running", { count: running.size })}>
        {running.size === 0 ? (
          <p className="tray-panel__empty">{t("tray.noRunning")}</p>
        ) : (
          <>
            <h2 className="tray-panel__heading">{t("tray.running", { count: running.size })}</h2>
            <ul className="tray-panel__list">
              {[...running.values()].map((run) => {
                const schedule = byId.get(run.scheduleId);
                const isLong = longRunning.has(run.scheduleId);
                return (
                  <li
                    key={run.scheduleId}
                    className={`tray-panel__run${isLong ? " tray-panel__run--long" : ""}`}
                    data-testid={`tray-run-${run.scheduleId}`}
                  >
                    <div className="tray-panel__run-head">
                      {isLong ? (
                        <AlertTriangle size={16} className="tray-panel__warning" aria-hidden="true" />
                      ) : (
                        <span className="tray-panel__dot" aria-hidden="true" />
                      )}
                      <span className="tray-panel__name">{schedule?.name ?? run.name ?? "(unknown)"}</span>
                      <span className="tray-panel__elapsed">{formatElapsed(run.startedAt, now)}</span>
                      <button
                        type="button"
                        className="tray-panel__stop"
                        aria-label={t("tray.stopExecution")}
                        title={t("tray.stopExecution")}
                        data-testid={`tray-stop-${run.scheduleId}`}
                        onClick={() => void useSchedulerStore.getState().cancelExecution(run.scheduleId)}
                      >
                        <Square size={12} aria-hidden="true" />
                      </button>
                    </div>
                    <code className="tray-panel__command">{schedule?.command ?? run.command ?? ""}</code>
                    {lastOutputLines(run.output).map((line, index) => (
                      <div key={index} className="tray-panel__output">
                        {`└─ ${line}`}
                      </div>
                    ))}
                  </li>
                );
              })}
            </ul>
          </>
        )}
      </section>
      {upcoming.length > 0 && (
        <section className="tray-panel__section">
          <h2 className="tray-panel__heading">{t("tray.upcoming")}</h2>
          <ul className="tray-panel__list">
            {upcoming.map((schedule) => (
              <li key={schedule.id} className="tray-panel__upcoming" data-testid={`tray-upcoming-${schedule.id}`}>
                <Clock size={16} aria-hidden="true" />
                <span className="tray-panel__name">{schedule.name}</span>
                <span className="tray-panel__time">
                  {formatNextRun(schedule.nextRunAt as number, now, i18n.language)}
                </span>
              </li>
            ))}
          </ul>
        </section>
      )}
      <div className="tray-panel__buttons">
        <button type="button" className={buttonClass("open_library")} onClick={() => void openMainRoute("/library")}>
          {t("tray.openLibrary")}
        </button>
        <button type="button" className={buttonClass("open_palette")} onClick={() => void openPalette()}>
          {t("tray.openPalette")}
        </button>
        <button type="button" className={buttonClass(null)} onClick={() => void openMainRoute("/")}>
          {t("tray.openTerminal")}
        </button>
        <button type="button" className={buttonClass(null)} onClick={() => void openMainRoute("/schedules")}>
          {t("tray.openScheduler")}
        </button>
      </div>
    </div>
  );
}
