// What the file panel and the file-viewer window share around their tabs: the store's tabs, the
// contents list of the current Markdown file, the saved flash, the watches on the open files'
// folders, and the tab button itself.
import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { loadServicesConfig } from "../../lib/host";
import type { TocEntry } from "../markdown/MarkdownView";
import { useFileTabStore, type FileTab } from "./fileTabStore";
import { useSavedFlash } from "./useSavedFlash";
import { useWatchedFolders } from "./useWatchedFolders";

export function useFileTabs() {
  const tabs = useFileTabStore((state) => state.tabs);
  const activeTabId = useFileTabStore((state) => state.activeTabId);
  const active = tabs.find((tab) => tab.id === activeTabId);
  const [toc, setToc] = useState<TocEntry[]>([]);
  const [tocOpen, setTocOpen] = useState(false);
  const [home, setHome] = useState<string | null>(null);
  const flashed = useSavedFlash(tabs);

  useEffect(() => {
    void loadServicesConfig().then((config) => setHome(config.homeFolder));
  }, []);
  useWatchedFolders(tabs, home);
  useEffect(() => setToc([]), [activeTabId]);

  return { tabs, activeTabId, active, toc, setToc, tocOpen, toggleToc: () => setTocOpen((open) => !open), flashed };
}

export interface FileTabButtonProps {
  tab: FileTab;
  active: boolean;
  flashed: boolean;
  closeLabel: string;
  dirtyLabel: string;
  onClose: (tab: FileTab) => void;
}

/** A tab: an amber dot while dirty, the name cut to fit, a close mark; green ring just after a save. */
export function FileTabButton({ tab, active, flashed, closeLabel, dirtyLabel, onClose }: FileTabButtonProps) {
  return (
    <div
      role="tab"
      tabIndex={0}
      aria-selected={active}
      className={`file-tab no-drag${active ? " is-active" : ""}${flashed ? " is-saved" : ""}`}
      title={tab.filePath}
      onClick={() => useFileTabStore.getState().setActiveTab(tab.id)}
    >
      {tab.isDirty && <span className="file-tab__dot" aria-label={dirtyLabel} />}
      <span className="file-tab__name">{tab.fileName}</span>
      <button
        type="button"
        className="file-tab__close"
        aria-label={closeLabel}
        onClick={(event) => {
          event.stopPropagation();
          onClose(tab);
        }}
      >
        <X size={12} aria-hidden />
      </button>
    </div>
  );
}
