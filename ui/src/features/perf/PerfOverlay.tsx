// The monitor's small box at the pane's top right: the latest snapshot, coloured by thresholds,
// and the window's anomaly list behind the alerts line.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { LISTED_ANOMALIES, PERF_TOGGLE_LABEL, usePerfAnomalies, type PerfSnapshot } from "./perfLog";
import "./perf.css";

type Level = "ok" | "warn" | "bad";

export function loopLevel(ms: number): Level {
  return ms < 8 ? "ok" : ms < 33 ? "warn" : "bad";
}
export function fpsLevel(fps: number): Level {
  return fps >= 50 ? "ok" : fps >= 30 ? "warn" : "bad";
}
export function bufferLevel(lines: number): Level {
  return lines < 5000 ? "ok" : lines < 20000 ? "warn" : "bad";
}
export function heapLevel(mb: number): Level {
  return mb < 200 ? "ok" : mb < 500 ? "warn" : "bad";
}
export function bufferText(lines: number): string {
  return lines >= 1000 ? `${(lines / 1000).toFixed(1)}k` : String(lines);
}

/** The log folder as the user reads it: "~" for the home folder, with a final "/". */
export function shownFolder(folder: string | null, home: string | null): string {
  if (!folder) return "";
  const trimmedHome = home?.replace(/\/+$/, "");
  const shown = trimmedHome && folder.startsWith(trimmedHome + "/") ? "~" + folder.slice(trimmedHome.length) : folder;
  return shown.endsWith("/") ? shown : shown + "/";
}

function timeOfDay(iso: string): string {
  return iso.slice(11, 19);
}

export interface PerfOverlayProps {
  metrics: PerfSnapshot | null;
  logFolder: string | null;
  homeFolder: string | null;
  onClose: () => void;
}

export function PerfOverlay({ metrics, logFolder, homeFolder, onClose }: PerfOverlayProps) {
  const { t } = useTranslation("terminal");
  const anomalies = usePerfAnomalies((state) => state.anomalies);
  const [listOpen, setListOpen] = useState(false);
  const m = metrics ?? { loopLatency: 0, fps: 0, queueDepth: 0, bufferLines: 0, heapMB: null };
  const newest = anomalies.slice(-LISTED_ANOMALIES).reverse();
  return (
    <div className="perf-overlay" data-testid="perf-overlay" role="status">
      <div className="perf-overlay__header">
        <span>{PERF_TOGGLE_LABEL}</span>
        <button type="button" className="perf-overlay__close" aria-label={t("perf.close")} onClick={onClose}>
          ✕
        </button>
      </div>
      <div className={`perf-${loopLevel(m.loopLatency)}`}>Loop {m.loopLatency.toFixed(1)}ms</div>
      <div className={`perf-${fpsLevel(m.fps)}`}>FPS {m.fps}</div>
      {m.queueDepth > 0 && <div className="perf-warn">Queue {m.queueDepth}</div>}
      <div className={`perf-${bufferLevel(m.bufferLines)}`}>Buf {bufferText(m.bufferLines)}</div>
      {m.heapMB !== null && <div className={`perf-${heapLevel(m.heapMB)}`}>Heap {m.heapMB}MB</div>}
      {anomalies.length > 0 && (
        <button type="button" className="perf-overlay__alerts" onClick={() => setListOpen((open) => !open)}>
          {t("perf.alerts", { n: anomalies.length })}
        </button>
      )}
      {listOpen && (
        <div className="perf-overlay__list" data-testid="perf-anomaly-list">
          <div className="perf-overlay__title">{t("perf.logTitle", { n: anomalies.length })}</div>
          <div className="perf-overlay__note">{t("perf.savedTo", { folder: shownFolder(logFolder, homeFolder) })}</div>
          {newest.length === 0 ? (
            <div>{t("perf.noAnomalies")}</div>
          ) : (
            newest.map((anomaly, index) => (
              <div key={index} className={anomaly.reason.includes("critical") ? "perf-bad" : "perf-warn"}>
                {timeOfDay(anomaly.time)} +{anomaly.uptimeMin}min {anomaly.reason} | loop={anomaly.snapshot.loopLatency}ms fps=
                {anomaly.snapshot.fps} queue={anomaly.snapshot.queueDepth} buf={anomaly.snapshot.bufferLines} heap=
                {anomaly.snapshot.heapMB ?? "?"}MB
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
}
