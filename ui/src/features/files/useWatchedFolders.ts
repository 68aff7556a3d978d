// Keeps the window's watches on the folders of its open files: new ones started, ones no longer
// needed released, all ended when the view goes.
import { useEffect } from "react";
import { foldersToWatch } from "./filesModel";
import { useFileTabStore, type FileTab } from "./fileTabStore";

export function useWatchedFolders(tabs: readonly FileTab[], home: string | null): void {
  const key = foldersToWatch(
    tabs.map((tab) => tab.filePath),
    home,
  )
    .sort()
    .join("\n");
  useEffect(() => {
    const store = useFileTabStore.getState();
    const wanted = new Set(key ? key.split("\n") : []);
    for (const folder of [...store.watched.keys()]) if (!wanted.has(folder)) store.stopWatching(folder);
    for (const folder of wanted) void store.startWatching(folder);
  }, [key]);
  useEffect(() => () => useFileTabStore.getState().stopAllWatching(), []);
}
