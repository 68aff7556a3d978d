// The tabs that turned from dirty to clean within the last 300 ms (a save): their buttons flash.
import { useEffect, useRef, useState } from "react";
import type { FileTab } from "./fileTabStore";

export const SAVED_FLASH_MS = 300;

export function useSavedFlash(tabs: readonly FileTab[]): ReadonlySet<string> {
  const dirty = useRef(new Map<string, boolean>());
  const [flashed, setFlashed] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    const saved: string[] = [];
    for (const tab of tabs) {
      if (dirty.current.get(tab.id) === true && !tab.isDirty && !tab.hasExternalChange) saved.push(tab.id);
      dirty.current.set(tab.id, tab.isDirty);
    }
    if (saved.length === 0) return;
    setFlashed((state) => new Set([...state, ...saved]));
    setTimeout(() => setFlashed((state) => new Set([...state].filter((id) => !saved.includes(id)))), SAVED_FLASH_MS);
  }, [tabs]);
  return flashed;
}
