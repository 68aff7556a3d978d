// One file tab's view, shared by the file panel and the file-viewer window: the mode bar of
// Markdown files, the changed-on-disk banner, the content by mode (inline diff, rendered
// Markdown, editor, both side by side, or the read-only editor), the contents list and the zoom.
import { lazy, Suspense, useMemo, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { AlertTriangle, List } from "lucide-react";
import { toast } from "../../app/toastStore";
import { MarkdownView, type TocEntry } from "../markdown/MarkdownView";
import type { CodeEditorProps } from "./CodeEditor";
import { diffSummary, inlineDiff } from "./filesModel";
import { clampZoom, useFileTabStore, type FileTab, type ViewMode } from "./fileTabStore";
import "./files.css";

export const MODES: readonly { mode: ViewMode; label: string }[] = [
  { mode: "preview", label: "Preview" },
  { mode: "edit", label: "Edit" },
  { mode: "split", label: "Split" },
  { mode: "diff", label: "Diff" },
];

export function isMarkdown(tab: Pick<FileTab, "fileName">): boolean {
  return tab.fileName.toLowerCase().endsWith(".md");
}

/**
 * Whether the tab draws its Markdown view, the only view whose headings the contents list can
 * scroll to; beside the editor or the diff the list would only take their room.
 */
export function showsContents(tab: Pick<FileTab, "fileName" | "viewMode" | "isLoading">): boolean {
  return isMarkdown(tab) && !tab.isLoading && (tab.viewMode === "preview" || tab.viewMode === "split");
}

/** Saves the tab; a failure shows the core's text and the tab stays dirty. */
export function saveTab(id: string): void {
  useFileTabStore
    .getState()
    .saveFile(id)
    .catch((error: unknown) => {
      console.error("Failed to save file:", error);
      toast.error(String(error));
    });
}

/**
 * The file keys with Ctrl (Command elsewhere) and without Shift: S save, E edit/preview, W close,
 * "=" and "-" zoom, "0" reset. Answers whether the key was taken.
 */
export function handleFileKey(event: KeyboardEvent | ReactKeyboardEvent, onCloseTab: (tab: FileTab) => void): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return false;
  const store = useFileTabStore.getState();
  const tab = store.tabs.find((candidate) => candidate.id === store.activeTabId);
  if (!tab) return false;
  switch (event.key.toLowerCase()) {
    case "s":
      if (tab.isDirty) saveTab(tab.id);
      break;
    case "e":
      store.setViewMode(tab.id, tab.viewMode === "edit" ? "preview" : "edit");
      break;
    case "w":
      onCloseTab(tab);
      break;
    case "=":
    case "+":
      store.setZoomLevel(tab.id, tab.zoomLevel + 0.1);
      break;
    case "-":
      store.setZoomLevel(tab.id, tab.zoomLevel - 0.1);
      break;
    case "0":
      store.setZoomLevel(tab.id, 1);
      break;
    default:
      return false;
  }
  event.preventDefault();
  event.stopPropagation();
  return true;
}

/** Ctrl with the wheel zooms by minus the wheel's vertical delta times 0.01. */
export function wheelZoom(event: React.WheelEvent, tab: FileTab | undefined): void {
  if (!event.ctrlKey || !tab) return;
  event.preventDefault();
  useFileTabStore.getState().setZoomLevel(tab.id, clampZoom(tab.zoomLevel - event.deltaY * 0.01));
}

export function InlineDiffView({ tab }: { tab: FileTab }) {
  const { t } = useTranslation("terminal");
  const diff = useMemo(() => inlineDiff(tab.originalContent, tab.content), [tab.originalContent, tab.content]);
  if (diff.kind === "too-large") return <p className="file-view__note">{t("filePanel.diffTooLarge")}</p>;
  if (diff.kind === "equal") return <p className="file-view__note">{t("filePanel.noDifferences")}</p>;
  // The number columns are as wide as the largest number needs.
  const last = diff.lines.reduce((largest, line) => Math.max(largest, line.oldNumber ?? 0, line.newNumber ?? 0), 0);
  const digits = { "--diff-digits": Math.max(2, String(last).length) } as React.CSSProperties;
  return (
    <div className="inline-diff" data-testid="inline-diff" style={digits}>
      <div className="inline-diff__header">
        {tab.fileName} — {diffSummary(diff.added, diff.removed, t("filePanel.noChanges"))}
      </div>
      {diff.lines.map((line, index) => (
        <div key={index} className={`inline-diff__line inline-diff__line--${line.type}`}>
          <span className="inline-diff__number">{line.oldNumber ?? ""}</span>
          <span className="inline-diff__number">{line.newNumber ?? ""}</span>
          <span className="inline-diff__sign">{line.type === "added" ? "+" : line.type === "removed" ? "-" : " "}</span>
          <span className="inline-diff__text">{line.text}</span>
        </div>
      ))}
    </div>
  );
}

export function ModeBar({ tab, toc, tocOpen, onToggleToc }: { tab: FileTab; toc: TocEntry[]; tocOpen: boolean; onToggleToc: () => void }) {
  const setViewMode = useFileTabStore((state) => state.setViewMode);
  if (!isMarkdown(tab) || tab.isLoading) return null;
  return (
    <div className="file-view__modes" role="toolbar">
      {MODES.map(({ mode, label }) => (
        <button
          key={mode}
          type="button"
          aria-pressed={tab.viewMode === mode}
          className={tab.viewMode === mode ? "is-on" : undefined}
          onClick={() => setViewMode(tab.id, mode === "diff" && tab.viewMode === "diff" ? "preview" : mode)}
        >
          {label}
        </button>
      ))}
      {toc.length >= 3 && showsContents(tab) && (
        <button type="button" aria-pressed={tocOpen} className={tocOpen ? "is-on" : undefined} onClick={onToggleToc}>
          <List size={12} aria-hidden /> TOC
        </button>
      )}
    </div>
  );
}

export function ZoomBadge({ tab }: { tab: FileTab }) {
  const { t } = useTranslation("common");
  if (tab.zoomLevel === 1) return null;
  return (
    <button type="button" className="file-view__zoom" title={t("fileViewer.clickToResetZoom")} onClick={() => useFileTabStore.getState().setZoomLevel(tab.id, 1)}>
      {Math.round(tab.zoomLevel * 100)}%
    </button>
  );
}

export interface FileTabContentProps {
  tab: FileTab;
  toc: TocEntry[];
  onToc: (entries: TocEntry[]) => void;
  tocOpen: boolean;
}

// The editor's modules (the editor, its languages) are about half a megabyte: a Markdown file shown
// rendered does not wait for them, and a page that needs the editor fetches them as it renders.
const LazyCodeEditor = lazy(() => import("./CodeEditor").then((module) => ({ default: module.CodeEditor })));

function CodeEditor(props: CodeEditorProps) {
  return (
    <Suspense fallback={<div className="file-view__skeleton" aria-busy="true" />}>
      <LazyCodeEditor {...props} />
    </Suspense>
  );
}

/** The banner and the content of a tab by its mode, zoomed. */
export function FileTabContent({ tab, toc, onToc, tocOpen }: FileTabContentProps) {
  const { t } = useTranslation("common");
  const store = useFileTabStore.getState();
  const markdown = isMarkdown(tab);
  const edit = (text: string) => store.updateContent(tab.id, text);
  const scrollTo = (id: string) => document.getElementById(id)?.scrollIntoView({ behavior: "smooth" });

  let body;
  if (tab.isLoading) body = <div className="file-view__skeleton" aria-busy="true" />;
  else if (tab.viewMode === "diff") body = <InlineDiffView tab={tab} />;
  else if (markdown && tab.viewMode === "preview") body = <MarkdownView content={tab.content} onTocEntries={onToc} />;
  else if (tab.viewMode === "edit") body = <CodeEditor value={tab.content} filePath={tab.filePath} readOnly={false} onChange={edit} />;
  else if (markdown && tab.viewMode === "split")
    body = (
      <div className="file-view__split">
        <CodeEditor value={tab.content} filePath={tab.filePath} readOnly={false} onChange={edit} />
        <MarkdownView content={tab.content} onTocEntries={onToc} />
      </div>
    );
  else body = <CodeEditor value={tab.content} filePath={tab.filePath} readOnly />;

  return (
    <div className="file-view">
      {tab.hasExternalChange && (
        <div className="file-view__banner" role="alert" data-testid="external-change-banner">
          <AlertTriangle size={14} aria-hidden />
          <span>{t("fileViewer.fileChangedOnDisk")}</span>
          <button type="button" className="button" onClick={() => void store.reloadFile(tab.id)}>
            {t("fileViewer.loadChanges")}
          </button>
          <button type="button" className="button" onClick={() => store.dismissExternalChange(tab.id)}>
            {t("fileViewer.keepMine")}
          </button>
        </div>
      )}
      <div className="file-view__main">
        {tocOpen && toc.length >= 3 && showsContents(tab) && (
          <nav className="file-view__toc" aria-label="TOC">
            {toc.map((entry, index) => (
              <button key={`${entry.id}-${index}`} type="button" style={{ paddingLeft: 8 + (entry.level - 1) * 12 }} onClick={() => scrollTo(entry.id)}>
                {entry.text}
              </button>
            ))}
          </nav>
        )}
        <div className="file-view__content" style={{ zoom: tab.zoomLevel }}>
          {body}
        </div>
      </div>
    </div>
  );
}
