// What the agent dialogs share: work done once on each opening of a dialog that stays mounted
// while closed, and the working-directory chooser starting at the typed path.
import { useEffect, useRef } from "react";
import { openFolderDialog } from "../../lib/fileDialog";

/** Runs `onOpen` each time `open` turns true (not again while it stays open). */
export function useEachOpening(open: boolean, onOpen: () => void): void {
  const wasOpen = useRef(false);
  const latest = useRef(onOpen);
  latest.current = onOpen;
  useEffect(() => {
    if (open && !wasOpen.current) latest.current();
    wasOpen.current = open;
  }, [open]);
}

/** The folder chosen, starting at `current` when it is an absolute path; null when cancelled. */
export function chooseWorkingDirectory(title: string, current: string): Promise<string | null> {
  return openFolderDialog({ title, folder: current.startsWith("/") ? current : undefined });
}
