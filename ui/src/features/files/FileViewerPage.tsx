// The file-viewer window: files moved out of the file panel, with their own tab store, a title
// row of tabs, the mode bar, the contents list, the changed-on-disk banner and zoom. The folders
// of its open files are watched like the panel's, so an outside change is never overwritten
// unseen.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { FileText, X } from "lucide-react";
import { DragRegion } from "../../app/DragRegion";
import { ToastStack } from "../../app/ToastStack";
import { currentWindow, loadServicesConfig } from "../../lib/host";
import type { TocEntry } from "../markdown/MarkdownView";
import { useSettingsStore } from "../settings/settingsStore";
import { FileTabContent, handleFileKey, ModeBar, wheelZoom, ZoomBadge } from "./FileTabView";
import { useFileTabStore, type FileTab } from "./fileTabStore";
import { useSavedFlash } from "./useSavedFlash";
import { useWatchedFolders } from "./useWatchedFolders";

function closeTab(tab: FileTab): void {
  const store = useFileTabStore.getState();
  const only = store.tabs.length === 1;
  store.closeTab(tab.id);
  if (only) void currentWindow.close();
}

export function FileViewerPage() {
  const { t } = useTranslation("common");
  const tabs = useFileTabStore((state) => state.tabs);
  const activeTabId = useFileTabStore((state) => state.activeTabId);
  const active = tabs.find((tab) => tab.id === activeTabId);
  const [toc, setToc] = useState<TocEntry[]>([]);
  const [tocOpen, setTocOpen] = useState(false);
  const [home, setHome] = useState<string | null>(null);
  const flashed = useSavedFlash(tabs);
  const opened = useRef(false);

  useEffect(() => {
    void useSettingsStore.getState().loadSettings();
    void loadServicesConfig().then((config) => setHome(config.homeFolder));
    if (opened.current) return;
    opened.current = true;
    const file = new URLSearchParams(window.location.search).get("file");
    if (file) void useFileTabStore.getState().openFile(file).catch((error: unknown) => console.error("[FileViewerPage] Failed to open:", file, error));
  }, []);
  useWatchedFolders(tabs, home);
  useEffect(() => setToc([]), [activeTabId]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => void handleFileKey(event, closeTab);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div className="file-viewer" data-testid="file-viewer" onWheel={(event) => wheelZoom(event, active)}>
      <DragRegion className="file-viewer__title">
        <div className="file-viewer__lights" />
        {tabs.map((tab) => (
          <div
            key={tab.id}
            role="tab"
            tabIndex={0}
            aria-selected={tab.id === activeTabId}
            className={`file-tab no-drag${tab.id === activeTabId ? " is-active" : ""}${flashed.has(tab.id) ? " is-saved" : ""}`}
            title={tab.filePath}
            onClick={() => useFileTabStore.getState().setActiveTab(tab.id)}
          >
            {tab.isDirty && <span className="file-tab__dot" />}
            <span className="file-tab__name">{tab.fileName}</span>
            <button
              type="button"
              className="file-tab__close"
              aria-label="Close"
              onClick={(event) => {
                event.stopPropagation();
                closeTab(tab);
              }}
            >
              <X size={12} aria-hidden />
            </button>
          </div>
        ))}
      </DragRegion>
      {active ? (
        <div className="file-viewer__body">
          <ModeBar tab={active} toc={toc} tocOpen={tocOpen} onToggleToc={() => setTocOpen(!tocOpen)} />
          <FileTabContent tab={active} toc={toc} onToc={setToc} tocOpen={tocOpen} />
          <ZoomBadge tab={active} />
        </div>
      ) : (
        <div className="file-viewer__empty">
          <FileText size={32} aria-hidden />
          <p>{t("fileViewer.noFileOpen")}</p>
        </div>
      )}
      <ToastStack />
    </div>
  );
}
