// The diff window's page: one file's change side by side, with its working tree's or commit's
// other changed files one step away. "j"/Down and "k"/Up walk through the change regions and on
// into the next or previous file, rewriting the window's query in place.
import { Check, ChevronDown, ChevronUp, Code, Copy, Plus, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject, type UIEvent } from "react";
import { useTranslation } from "react-i18next";
import { DragRegion } from "../../app/DragRegion";
import { takeFirst } from "../../app/firstContent";
import { gitApi, type GitDiffResult, type GitStatusInfo } from "../../lib/api";
import { clipboard } from "../../lib/host";
import { useFollowedSettings } from "../../app/followSettings";
import {
  buildRows,
  changeRegions,
  countChanges,
  parseUnifiedDiff,
  regionScrollTop,
  stepTarget,
  type DiffRow,
  type Direction,
} from "./diffModel";
import "./diffPage.css";

export const FLASH_MS = 1500;
export const COPIED_MS = 2000;
export const SCROLL_DELAY_MS = 30;
const ROW_HEIGHT = 20;

export interface DiffQuery {
  repo: string;
  file: string;
  commit: string;
}

export function readDiffQuery(search: string): DiffQuery {
  const query = new URLSearchParams(search);
  return { repo: query.get("repo") ?? "", file: query.get("file") ?? "", commit: query.get("commit") ?? "" };
}

export function diffQueryText({ repo, file, commit }: DiffQuery): string {
  const base = `?repo=${encodeURIComponent(repo)}&file=${encodeURIComponent(file)}`;
  return commit ? `${base}&commit=${encodeURIComponent(commit)}` : base;
}

interface ListedFile {
  path: string;
  status: string;
}

interface Loaded {
  file: string;
  result: GitDiffResult;
  rows: DiffRow[];
  regions: number[];
}

function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

async function listFiles({ repo, commit }: DiffQuery): Promise<ListedFile[]> {
  if (commit) {
    try {
      return (await gitApi.getCommitFiles(repo, commit)).map(({ path, status }) => ({ path, status }));
    } catch (error) {
      console.error("[diff] getCommitFiles failed:", error);
      return [];
    }
  }
  try {
    const status = await (takeFirst<GitStatusInfo>("status", repo) ?? gitApi.getStatus(repo));
    return status.isRepo ? status.files.map(({ path, status: word }) => ({ path, status: word })) : [];
  } catch (error) {
    console.error("[diff] getStatus failed:", error);
    return [];
  }
}

function fetchDiff({ repo, commit }: DiffQuery, file: string): Promise<GitDiffResult> {
  if (commit) return gitApi.getCommitDiff(repo, commit, file);
  return takeFirst<GitDiffResult>("diff", `${repo}\n${file}`) ?? gitApi.getDiff(repo, file);
}

export function DiffPage() {
  const { t } = useTranslation("common");
  const [query] = useState(() => readDiffQuery(window.location.search));
  const missing = !query.repo || !query.file;
  const [files, setFiles] = useState<ListedFile[]>([]);
  const [current, setCurrent] = useState(query.file);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loading, setLoading] = useState(!missing);
  const [error, setError] = useState<string | null>(null);
  const [region, setRegion] = useState(0);
  const [flash, setFlash] = useState<"noMoreChanges" | null>(null);
  const [copied, setCopied] = useState(false);
  const leftPane = useRef<HTMLDivElement>(null);
  const rightPane = useRef<HTMLDivElement>(null);
  const echo = useRef<HTMLDivElement | null>(null);
  const latest = useRef(0);
  const flashTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const filesRef = useRef<ListedFile[]>([]);
  const moveRef = useRef<(index: number, direction: Direction) => void>(() => {});

  useFollowedSettings();

  const showFlash = useCallback(() => {
    setFlash("noMoreChanges");
    clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlash(null), FLASH_MS);
  }, []);
  useEffect(() => () => clearTimeout(flashTimer.current), []);

  const scrollToRow = useCallback((rowIndex: number) => {
    setTimeout(() => {
      for (const pane of [leftPane.current, rightPane.current]) {
        if (pane) pane.scrollTop = regionScrollTop(rowIndex, pane.clientHeight, ROW_HEIGHT);
      }
    }, SCROLL_DELAY_MS);
  }, []);

  /** Loads `file`; a file reached by a step that has nothing to show passes the step on. */
  const loadFile = useCallback(
    async (file: string, direction: Direction | null) => {
      const request = ++latest.current;
      setCurrent(file);
      setLoading(true);
      setError(null);
      let result: GitDiffResult;
      try {
        result = await fetchDiff(query, file);
      } catch (reason) {
        if (request !== latest.current) return;
        setError(String(reason));
        setLoading(false);
        return;
      }
      if (request !== latest.current) return;
      const rows = result.diff ? buildRows(result.oldContent, result.newContent, parseUnifiedDiff(result.diff)) : [];
      const regions = changeRegions(rows);
      setLoaded({ file, result, rows, regions });
      setLoading(false);
      // A file too large to show has changes: a step stops there and says so.
      if (!result.diff && !result.tooLarge && direction) {
        const list = filesRef.current;
        const index = list.findIndex((entry) => entry.path === file);
        const step = stepTarget(direction, 0, 0, index, list.length);
        if (step.kind === "file") {
          moveRef.current(step.index, direction);
        } else {
          showFlash();
        }
        return;
      }
      const target = direction === "prev" ? Math.max(0, regions.length - 1) : 0;
      setRegion(target);
      if (regions.length > 0) scrollToRow(regions[target]!);
    },
    [query, scrollToRow, showFlash],
  );

  // Another file of the list: the window's query is rewritten in place, the page stays.
  moveRef.current = (index: number, direction: Direction) => {
    const target = filesRef.current[index];
    if (!target) return;
    const address = window.location.pathname + diffQueryText({ ...query, file: target.path });
    window.history.replaceState(window.history.state, "", address);
    void loadFile(target.path, direction);
  };

  useEffect(() => {
    if (missing) return;
    let cancelled = false;
    void listFiles(query).then((list) => {
      if (cancelled) return;
      filesRef.current = list;
      setFiles(list);
    });
    void loadFile(query.file, null);
    return () => {
      cancelled = true;
    };
  }, [missing, query, loadFile]);

  const step = useCallback(
    (direction: Direction) => {
      if (!loaded || loading) return;
      const list = filesRef.current;
      const target = stepTarget(
        direction,
        region,
        loaded.regions.length,
        list.findIndex((entry) => entry.path === current),
        list.length,
      );
      if (target.kind === "region") {
        setRegion(target.index);
        scrollToRow(loaded.regions[target.index]!);
      } else if (target.kind === "file") {
        moveRef.current(target.index, direction);
      } else {
        showFlash();
      }
    },
    [loaded, loading, region, current, scrollToRow, showFlash],
  );

  // The listener reads the step of the last render: a key pressed right after a file is drawn
  // (before effects run again) must not meet the step of the render that was still loading.
  const stepRef = useRef(step);
  stepRef.current = step;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      if (event.key === "ArrowDown" || event.key === "j") {
        event.preventDefault();
        stepRef.current("next");
      } else if (event.key === "ArrowUp" || event.key === "k") {
        event.preventDefault();
        stepRef.current("prev");
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const syncScroll = (event: UIEvent<HTMLDivElement>) => {
    const source = event.currentTarget;
    if (echo.current === source) return;
    const other = source === leftPane.current ? rightPane.current : leftPane.current;
    if (!other) return;
    echo.current = other;
    other.scrollTop = source.scrollTop;
    requestAnimationFrame(() => {
      echo.current = null;
    });
  };

  const copyDiff = () => {
    if (!loaded) return;
    clipboard
      .writeText(loaded.result.diff)
      .then(() => {
        setCopied(true);
        setTimeout(() => setCopied(false), COPIED_MS);
      })
      .catch((reason: unknown) => console.error("[diff] copy failed:", reason));
  };

  const counts = useMemo(() => countChanges(loaded?.rows ?? []), [loaded]);

  let body;
  if (missing) {
    body = <div className="diff-page__message diff-page__message--error">{t("diff.missingParams")}</div>;
  } else if (loading && !loaded) {
    body = <div className="diff-page__message">{t("diff.loadingDiff")}</div>;
  } else if (error !== null) {
    body = <div className="diff-page__message diff-page__message--error">{t("diff.error", { message: error })}</div>;
  } else if (loaded) {
    body = (
      <DiffView
        loaded={loaded}
        files={files}
        current={current}
        region={region}
        counts={counts}
        copied={copied}
        onStep={step}
        onCopy={copyDiff}
        leftPane={leftPane}
        rightPane={rightPane}
        onScroll={syncScroll}
      />
    );
  }

  return (
    <DragRegion className="diff-page" data-testid="diff-page" data-file={current} data-loading={loading || undefined}>
      {body}
      {flash && (
        <div className="diff-page__flash" role="status" data-testid="diff-flash" data-flash={flash}>
          {t(`diff.${flash}`)}
        </div>
      )}
    </DragRegion>
  );
}

interface DiffViewProps {
  loaded: Loaded;
  files: ListedFile[];
  current: string;
  region: number;
  counts: { additions: number; removals: number };
  copied: boolean;
  onStep: (direction: Direction) => void;
  onCopy: () => void;
  leftPane: RefObject<HTMLDivElement | null>;
  rightPane: RefObject<HTMLDivElement | null>;
  onScroll: (event: UIEvent<HTMLDivElement>) => void;
}

function DiffView({ loaded, files, current, region, counts, copied, onStep, onCopy, leftPane, rightPane, onScroll }: DiffViewProps) {
  const { t } = useTranslation("common");
  const { result, rows, regions } = loaded;
  const fileIndex = files.findIndex((entry) => entry.path === current);
  const kind = result.isNewFile ? "new" : result.isDeleted ? "deleted" : "changed";
  const activeRow = regions.length > 0 ? regions[region] : undefined;
  return (
    <>
      <header className="diff-page__header" data-drag-surface>
        <span className={`diff-page__kind diff-page__kind--${kind}`} data-testid="diff-kind" data-kind={kind}>
          {kind === "new" ? <Plus size={16} /> : kind === "deleted" ? <X size={16} /> : <Code size={16} />}
        </span>
        <span className="diff-page__name" data-testid="diff-file-name">
          {baseName(loaded.file)}
        </span>
        <span className="diff-page__folder">{folderOf(loaded.file)}</span>
        <span className="diff-page__counts" data-testid="diff-counts">
          <span className="diff-page__additions">+{counts.additions}</span>
          <span className="diff-page__removals">-{counts.removals}</span>
        </span>
        <span className="diff-page__spacer" data-drag-surface />
        <button type="button" className="diff-page__button" title={t("diff.previousChange")} aria-label={t("diff.previousChange")} onClick={() => onStep("prev")}>
          <ChevronUp size={16} />
        </button>
        <span className="diff-page__region" data-testid="diff-region">
          {regions.length > 0 ? `${region + 1}/${regions.length}` : "—"}
        </span>
        <button type="button" className="diff-page__button" title={t("diff.nextChange")} aria-label={t("diff.nextChange")} onClick={() => onStep("next")}>
          <ChevronDown size={16} />
        </button>
        {files.length > 1 && fileIndex >= 0 && (
          <span className="diff-page__file-index" data-testid="diff-file-index">
            {t("diff.fileIndex", { current: fileIndex + 1, total: files.length })}
          </span>
        )}
        <button type="button" className="diff-page__button" title={t("diff.copyDiff")} aria-label={t("diff.copyDiff")} onClick={onCopy} data-testid="diff-copy">
          {copied ? <Check size={16} className="diff-page__copied" /> : <Copy size={16} />}
        </button>
      </header>
      {result.diff ? (
        <>
          <div className="diff-page__headings">
            <span>{t("diff.before")}</span>
            <span>{t("diff.after")}</span>
          </div>
          <div className="diff-page__panes">
            <div className="diff-page__pane no-drag" ref={leftPane} onScroll={onScroll} data-testid="diff-left">
              {rows.map((row, index) => (
                <DiffLine key={index} side="left" row={row} active={index === activeRow} />
              ))}
            </div>
            <div className="diff-page__pane no-drag" ref={rightPane} onScroll={onScroll} data-testid="diff-right">
              {rows.map((row, index) => (
                <DiffLine key={index} side="right" row={row} active={index === activeRow} />
              ))}
            </div>
          </div>
        </>
      ) : result.tooLarge ? (
        <div className="diff-page__message" data-testid="diff-too-large">
          {t("diff.tooLarge", { size: sizeText(result.sizeBytes) })}
        </div>
      ) : (
        <div className="diff-page__message">{t("diff.noChanges")}</div>
      )}
    </>
  );
}

/** A file size in MiB with one decimal (KiB below one MiB). */
function sizeText(bytes: number): string {
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}

function DiffLine({ side, row, active }: { side: "left" | "right"; row: DiffRow; active: boolean }) {
  const number = side === "left" ? row.leftNumber : row.rightNumber;
  const text = side === "left" ? row.left : row.right;
  const classes = [`diff-line`, `diff-line--${row.type}`, `diff-line--${side}`];
  if (text === null) classes.push("diff-line--empty");
  if (active) classes.push("diff-line--active");
  return (
    <div className={classes.join(" ")} data-type={row.type}>
      <span className="diff-line__bar" />
      <span className="diff-line__number">{number ?? ""}</span>
      <span className="diff-line__text">{text ?? ""}</span>
    </div>
  );
}
