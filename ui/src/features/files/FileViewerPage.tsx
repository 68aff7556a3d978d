// The file-viewer window: files moved out of the file panel, with their own tab store, a title
// row of tabs, the mode bar, the contents list, the changed-on-disk banner and zoom. The folders
// of its open files are watched like the panel's, so an outside change is never overwritten
// unseen.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { FileText } from "lucide-react";
import { DragRegion } from "../../app/DragRegion";
import { ToastStack } from "../../app/ToastStack";
import { currentWindow } from "../../lib/host";
import { useFollowedSettings } from "../../app/followSettings";
import { FileTabContent, handleFileKey, ModeBar, wheelZoom, ZoomBadge } from "./FileTabView";
import { useFileTabStore, type FileTab } from "./fileTabStore";
import { FileTabButton, useFileTabs } from "./useFileTabs";

function closeTab(tab: FileTab): void {
  const store = useFileTabStore.getState();
  const only = store.tabs.length === 1;
  store.closeTab(tab.id);
  if (only) void currentWindow.close();
}

export function FileViewerPage() {
  const { t } = useTranslation("common");
  const { tabs, activeTabId, active, toc, setToc, tocOpen, toggleToc, flashed } = useFileTabs();
  const opened = useRef(false);

  useFollowedSettings();

  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    const file = new URLSearchParams(window.location.search).get("file");
    if (file) void useFileTabStore.getState().openFile(file).catch((error: unknown) => console.error("[FileViewerPage] Failed to open:", file, error));
  }, []);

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
          <FileTabButton
            key={tab.id}
            tab={tab}
            active={tab.id === activeTabId}
            flashed={flashed.has(tab.id)}
            closeLabel={t("fileViewer.closeTab")}
            dirtyLabel={t("fileViewer.unsaved")}
            onClose={closeTab}
          />
        ))}
      </DragRegion>
      {active ? (
        <div className="file-viewer__body">
          <ModeBar tab={active} toc={toc} tocOpen={tocOpen} onToggleToc={toggleToc} />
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
