// The run history of the selected schedule: the run in progress with its live output and Stop,
// then the recorded executions, newest first, each opening to its pre-check output, stdout and
// stderr with copy and save. Only the rows on screen (and a margin) are drawn; which rows are open
// is kept here, so that a row scrolled away and back comes back as it was.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import {
  Bot,
  Check,
  ChevronDown,
  ChevronRight,
  Clock,
  Copy,
  Download,
  Link2,
  Play,
  Square,
  Trash2,
} from "lucide-react";
import { useWindowedRows, WINDOW_KEY_ATTRIBUTE } from "../../components/windowedRows";
import { errorText } from "../../lib/bridge";
import { clipboard } from "../../lib/host";
import {
  countLines,
  LIVE_TAIL_CHARS,
  newestLines,
  useSchedulerStore,
  type RunningExecution,
  type ScheduleExecution,
} from "./schedulerStore";
import { StepSpinner } from "./steppedMotion";
import { formatDateTime, formatDuration, outputFileName, statusTone, triggerKind, type TriggerKind } from "./scheduleModel";

/** Saves text under a proposed file name through the save dialog; answers false when cancelled. */
export type SaveOutput = (text: string, fileName: string) => Promise<boolean>;

interface RunHistoryProps {
  executions: ScheduleExecution[];
  scheduleName: string | null;
  /** The schedule whose run is going, if one is: its live output is followed here alone. */
  runningId: string | null;
  onClear: () => void;
  onCancel: () => void;
  saveOutput?: SaveOutput;
}

const TRIGGER_ICONS: Record<TriggerKind, typeof Play> = { manual: Play, mcp: Bot, chain: Link2, scheduled: Clock };
const TRIGGER_KEYS: Record<TriggerKind, string> = {
  manual: "history.triggerManual",
  mcp: "history.triggerMcp",
  chain: "history.triggerChain",
  scheduled: "history.triggerCron",
};

/** Height of a closed row not drawn yet, with the gap that follows it. */
const ROW_ESTIMATE = 32;
/** Space between rows. */
const ROW_GAP = 2;

/** Shows a check mark for 1.5 s after `done` is called. */
function useDoneMark(): [boolean, () => void] {
  const [done, setDone] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return [
    done,
    () => {
      setDone(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setDone(false), 1500);
    },
  ];
}

/** An icon button running an action; a check mark for 1.5 s after it succeeds, the failure's text after it fails. */
function ActionButton({
  title,
  icon,
  run,
  testId,
}: {
  title: string;
  icon: ReactNode;
  /** Answers false when nothing was done (a cancelled dialog). */
  run: () => Promise<boolean | void>;
  testId?: string;
}) {
  const [done, mark] = useDoneMark();
  const [error, setError] = useState<string | null>(null);
  return (
    <>
      <button
        type="button"
        className="settings-icon-button"
        title={title}
        aria-label={title}
        data-testid={testId}
        onClick={() => {
          setError(null);
          run()
            .then((result) => result !== false && mark())
            .catch((failure: unknown) => setError(errorText(failure)));
        }}
      >
        {done ? <Check size={14} aria-hidden /> : icon}
      </button>
      {error && (
        <span className="sched-error" role="alert" data-testid={testId && `${testId}-error`}>
          {error}
        </span>
      )}
    </>
  );
}

function CopyButton({ text }: { text: string }) {
  const { t } = useTranslation("scheduler");
  return <ActionButton title={t("history.copyToClipboard")} icon={<Copy size={14} aria-hidden />} run={() => clipboard.writeText(text)} />;
}

function SaveButton({ text, fileName, saveOutput }: { text: string; fileName: string; saveOutput: SaveOutput }) {
  const { t } = useTranslation("scheduler");
  const save = () =>
    saveOutput(text, fileName).catch((failure: unknown) => {
      console.error("Failed to save output:", failure);
      throw failure;
    });
  return <ActionButton title={t("history.saveOutput")} icon={<Download size={14} aria-hidden />} run={save} testId="history-save" />;
}

function OutputBlock({
  text,
  tone,
  save,
  testId,
}: {
  text: string;
  tone?: "error";
  save?: { fileName: string; saveOutput: SaveOutput } | undefined;
  testId: string;
}) {
  return (
    <div className="sched-output">
      <pre className={`sched-output__text${tone ? " sched-output__text--error" : ""}`} data-testid={testId}>
        {text}
      </pre>
      <div className="sched-output__actions">
        {save && <SaveButton text={text} fileName={save.fileName} saveOutput={save.saveOutput} />}
        <CopyButton text={text} />
      </div>
    </div>
  );
}

export { LIVE_TAIL_CHARS };

/** The newest whole lines of the run's output within LIVE_TAIL_CHARS, and how many lines come before them. */
export function liveTail(run: RunningExecution, limit = LIVE_TAIL_CHARS): { shown: string; hiddenLines: number } {
  const dropped = run.droppedLines ?? 0;
  if (run.output.length <= limit) return { shown: run.output, hiddenLines: dropped };
  const shown = limit === LIVE_TAIL_CHARS && run.tail !== undefined ? run.tail : newestLines(run.output, limit);
  const kept = run.lineCount ?? countLines(run.output);
  return { shown, hiddenLines: dropped + kept - countLines(shown) };
}

/** Follows one run: output arrives many times a second and redraws this block alone, not the page. */
function LiveRun({ scheduleId, onCancel }: { scheduleId: string; onCancel: () => void }) {
  const run = useSchedulerStore((s) => s.runningExecutions.get(scheduleId));
  return run ? <RunningBlock run={run} onCancel={onCancel} /> : null;
}

function RunningBlock({ run, onCancel }: { run: RunningExecution; onCancel: () => void }) {
  const { t } = useTranslation("scheduler");
  const [now, setNow] = useState(() => Date.now());
  const output = useRef<HTMLPreElement>(null);
  useEffect(() => {
    const tick = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(tick);
  }, []);
  useLayoutEffect(() => {
    const element = output.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [run.output]);
  const seconds = Math.max(0, Math.round((now - run.startedAt) / 1000));
  const { shown, hiddenLines } = liveTail(run);
  const text = hiddenLines > 0 ? `${t("history.outputDropped", { lines: hiddenLines })}\n${shown}` : shown;
  return (
    <div className="sched-running" data-testid="history-running">
      <div className="sched-running__head">
        <StepSpinner />
        <span>{t("history.running")}</span>
        <span className="sched-running__elapsed" data-testid="history-running-seconds">
          {seconds}s
        </span>
        <button
          type="button"
          className="settings-button settings-button--danger"
          title={t("history.stopExecution")}
          data-testid="history-stop"
          onClick={onCancel}
        >
          <Square size={12} aria-hidden />
          {t("history.stop")}
        </button>
      </div>
      {text !== "" && (
        <div className="sched-output">
          <pre ref={output} className="sched-output__text sched-output__text--live" data-testid="history-live-output">
            {text}
          </pre>
          <div className="sched-output__actions">
            <CopyButton text={run.output} />
          </div>
        </div>
      )}
    </div>
  );
}

// Drawn again only when its own record changes: a reload keeps unchanged records.
const ExecutionRow = memo(function ExecutionRow({
  execution,
  scheduleName,
  saveOutput,
  open,
  preCheckOpen,
  toggle,
  t,
  language,
}: {
  execution: ScheduleExecution;
  scheduleName: string | null;
  saveOutput?: SaveOutput | undefined;
  open: boolean;
  preCheckOpen: boolean;
  toggle: (part: "row" | "preCheck", id: string) => void;
  /** The history's texts and language (a hook per row would be dear beside the row itself). */
  t: TFunction<"scheduler">;
  language: string;
}) {
  const setOpen = () => toggle("row", execution.id);
  const setPreCheckOpen = () => toggle("preCheck", execution.id);
  const trigger = triggerKind(execution.triggerSource);
  const TriggerIcon = TRIGGER_ICONS[trigger];
  const save = (stream: "stdout" | "stderr") =>
    saveOutput ? { fileName: outputFileName(scheduleName, stream, execution.startedAt), saveOutput } : undefined;
  const hasOutput = !!execution.conditionOutput || !!execution.stdout || !!execution.stderr;

  return (
    <li
      className="sched-execution"
      data-testid={`execution-${execution.id}`}
      data-status={execution.status}
      {...{ [WINDOW_KEY_ATTRIBUTE]: execution.id }}
    >
      <button type="button" className="sched-execution__line" aria-expanded={open} onClick={setOpen}>
        {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
        <span className="sched-execution__time">{formatDateTime(execution.startedAt, language)}</span>
        <span className="sched-execution__duration">{formatDuration(execution.durationMs)}</span>
        <span className={`sched-badge sched-badge--${statusTone(execution.status)}`}>{execution.status}</span>
        <span className={`sched-badge sched-badge--trigger-${trigger}`}>
          <TriggerIcon size={12} aria-hidden />
          {t(TRIGGER_KEYS[trigger])}
        </span>
        <span className="sched-execution__aside">
          {execution.parentExecutionId ? (
            <span className="sched-badge sched-badge--trigger-chain">
              <Link2 size={12} aria-hidden />
              {t("history.chained")}
            </span>
          ) : null}
          {(execution.attempt ?? 1) > 1 && <span>{t("history.attempt", { num: execution.attempt })}</span>}
          {execution.exitCode !== null && execution.exitCode !== undefined && (
            <span>{t("history.exit", { code: execution.exitCode })}</span>
          )}
        </span>
      </button>
      {open && (
        <div className="sched-execution__body">
          {execution.conditionOutput ? (
            <div>
              <button
                type="button"
                className="sched-disclosure sched-disclosure--small"
                aria-expanded={preCheckOpen}
                onClick={setPreCheckOpen}
              >
                {preCheckOpen ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
                {t("history.preCheckOutput")}
              </button>
              {preCheckOpen && (
                <OutputBlock text={execution.conditionOutput} testId={`execution-precheck-${execution.id}`} />
              )}
            </div>
          ) : null}
          {execution.stdout ? (
            <div>
              <span className="sched-output__label">{t("history.stdout")}</span>
              <OutputBlock text={execution.stdout} save={save("stdout")} testId={`execution-stdout-${execution.id}`} />
            </div>
          ) : null}
          {execution.stderr ? (
            <div>
              <span className="sched-output__label">{t("history.stderr")}</span>
              <OutputBlock
                text={execution.stderr}
                tone="error"
                save={save("stderr")}
                testId={`execution-stderr-${execution.id}`}
              />
            </div>
          ) : null}
          {!hasOutput && <p className="sched-muted sched-muted--italic">{t("history.noOutput")}</p>}
        </div>
      )}
    </li>
  );
});

/** Ids of the open rows and open pre-check sections, kept while their executions stay in the list. */
function useOpenParts(executions: readonly ScheduleExecution[]) {
  const [parts, setParts] = useState<{ row: ReadonlySet<string>; preCheck: ReadonlySet<string> }>({ row: new Set(), preCheck: new Set() });
  useEffect(() => {
    setParts((held) => {
      if (held.row.size === 0 && held.preCheck.size === 0) return held;
      const ids = new Set(executions.map((execution) => execution.id));
      const keep = (set: ReadonlySet<string>) => new Set([...set].filter((id) => ids.has(id)));
      return { row: keep(held.row), preCheck: keep(held.preCheck) };
    });
  }, [executions]);
  const toggle = useCallback((part: "row" | "preCheck", id: string) => {
    setParts((held) => {
      const next = new Set(held[part]);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return { ...held, [part]: next };
    });
  }, []);
  return [parts, toggle] as const;
}

export const RunHistory = memo(function RunHistory({ executions, scheduleName, runningId, onClear, onCancel, saveOutput }: RunHistoryProps) {
  const { t, i18n } = useTranslation("scheduler");
  const [parts, toggle] = useOpenParts(executions);
  const rowWindow = useWindowedRows({
    count: executions.length,
    keyOf: (index) => executions[index]?.id ?? "",
    estimate: ROW_ESTIMATE + ROW_GAP,
    gap: ROW_GAP,
  });
  return (
    <section className="sched-history" data-testid="run-history" ref={rowWindow.scrollerRef}>
      <header className="sched-history__header">
        <h3>{t("history.title")}</h3>
        {executions.length > 0 && (
          <button type="button" className="settings-button" data-testid="history-clear" onClick={onClear}>
            <Trash2 size={14} aria-hidden />
            {t("history.clear")}
          </button>
        )}
      </header>
      {runningId !== null && <LiveRun scheduleId={runningId} onCancel={onCancel} />}
      {executions.length === 0 && runningId === null ? (
        <p className="sched-empty">{t("history.noExecutions")}</p>
      ) : (
        <ul className="sched-executions" style={{ paddingTop: rowWindow.padTop, paddingBottom: rowWindow.padBottom }}>
          {executions.slice(rowWindow.start, rowWindow.end).map((execution) => (
            <ExecutionRow
              key={execution.id}
              execution={execution}
              scheduleName={scheduleName}
              saveOutput={saveOutput}
              open={parts.row.has(execution.id)}
              preCheckOpen={parts.preCheck.has(execution.id)}
              toggle={toggle}
              t={t}
              language={i18n.language}
            />
          ))}
        </ul>
      )}
    </section>
  );
});
