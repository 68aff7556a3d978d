// The "Files" side panel: the explorer on the left and, once a file is open, its tabs on the
// right with preview, edit, split and diff views, zoom and "Open in new window". The folders of
// open files are watched so that changes other programs make show up.
import { useTranslation } from "react-i18next";
import { ExternalLink, X } from "lucide-react";
import { toast } from "../../app/toastStore";
import { errorText } from "../../lib/bridge";
import { createWindow } from "../../lib/host";
import { FileExplorer } from "./FileExplorer";
import { FileTabContent, handleFileKey, ModeBar, wheelZoom, ZoomBadge } from "./FileTabView";
import { useFileTabStore, type FileTab } from "./fileTabStore";
import { FileTabButton, useFileTabs } from "./useFileTabs";

export interface FilePanelProps {
  startDirectory: string;
  terminalCwd: string | null;
  onPastePath: (text: string) => void;
  onCdToDir: (path: string) => void;
  onClose: () => void;
}

/** Moves the file into a window of its own and closes its tab here. */
export async function openInNewWindow(tab: FileTab): Promise<void> {
  try {
    await createWindow({
      label: `file-viewer-${Date.now()}`,
      url: `/file-viewer?file=${encodeURIComponent(tab.filePath)}`,
      title: tab.fileName,
      width: 800,
      height: 600,
      minWidth: 500,
      minHeight: 400,
    });
    useFileTabStore.getState().closeTab(tab.id);
  } catch (error) {
    console.error("[FilePanel] Failed to create viewer window:", error);
    toast.error(errorText(error));
  }
}

export function FilePanel({ startDirectory, terminalCwd, onPastePath, onCdToDir, onClose }: FilePanelProps) {
  const { t } = useTranslation("terminal");
  const { tabs, activeTabId, active, toc, setToc, tocOpen, toggleToc, flashed } = useFileTabs();

  const openFile = (path: string) => {
    useFileTabStore
      .getState()
      .openFile(path)
      .catch((error: unknown) => {
        console.error("[FilePanel] Failed to open:", error);
        toast.error(t("filePanel.cannotOpen", { message: errorText(error) }));
      });
  };

  return (
    <section
      className="file-panel"
      aria-label={t("panels.files")}
      data-testid="file-panel"
      onKeyDown={(event) => handleFileKey(event, (tab) => useFileTabStore.getState().closeTab(tab.id))}
      onWheel={(event) => wheelZoom(event, active)}
    >
      <header className="side-panel__header">
        <h2>{t("panels.files")}</h2>
        <button type="button" className="icon-button" aria-label={t("snippetPanel.close")} title={t("snippetPanel.close")} onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
      </header>
      <div className="file-panel__body">
        <div className="file-panel__explorer" style={tabs.length > 0 ? { width: 224, flex: "none" } : undefined}>
          <FileExplorer initialPath={startDirectory} terminalCwd={terminalCwd} onOpenFile={openFile} onPastePath={onPastePath} onCdToDir={onCdToDir} />
          {tabs.length === 0 && (
            <div className="file-panel__empty">
              <p>{t("filePanel.clickToPreview")}</p>
              <p className="file-panel__keys">{t("filePanel.keys")}</p>
            </div>
          )}
        </div>
        {tabs.length > 0 ? (
          <div className="file-panel__tabs">
            <div className="file-tabs" role="tablist">
              {tabs.map((tab) => (
                <FileTabButton
                  key={tab.id}
                  tab={tab}
                  active={tab.id === activeTabId}
                  flashed={flashed.has(tab.id)}
                  closeLabel={t("filePanel.closeTab")}
                  dirtyLabel={t("filePanel.unsaved")}
                  onClose={(closed) => useFileTabStore.getState().closeTab(closed.id)}
                />
              ))}
              {active && (
                <button
                  type="button"
                  className="icon-button file-tabs__window"
                  title={t("filePanel.openInNewWindow")}
                  aria-label={t("filePanel.openInNewWindow")}
                  onClick={() => void openInNewWindow(active)}
                >
                  <ExternalLink size={14} aria-hidden />
                </button>
              )}
            </div>
            {active && (
              <>
                <ModeBar tab={active} toc={toc} tocOpen={tocOpen} onToggleToc={toggleToc} />
                <FileTabContent tab={active} toc={toc} onToc={setToc} tocOpen={tocOpen} />
                <ZoomBadge tab={active} />
              </>
            )}
          </div>
        ) : null}
      </div>
    </section>
  );
}
