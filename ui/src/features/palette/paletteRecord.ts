// A snippet's full record beside the palette's rows: copy, paste, the variables and the risk check
// work on it. A short answer brought its records along; for the whole library's rows it is read
// from the core when the selection rests on the row, or at once when an action needs it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { isDesktopShell } from "../../lib/bridge";
import { snippetsApi } from "../../lib/api";
import { toSnippet, type SnippetRow } from "../library/libraryRows";
import { mockSnippets } from "./mockSnippets";
import { usePaletteStore } from "./paletteStore";
import type { SnippetWithTags } from "./types";

// The last record read from the core, and the answer it was read under: an action on the
// selected row uses the record its selection read, until a new answer comes.
let lastRead: { record: SnippetWithTags; answer: unknown } | null = null;

/** The snippet's full record: from the last answer when it brought it, else from the core. */
export async function paletteRecord(id: string): Promise<SnippetWithTags> {
  const { records, snippets } = usePaletteStore.getState();
  const kept = records.get(id);
  if (kept) return kept;
  if (lastRead && lastRead.record.id === id && lastRead.answer === snippets) return lastRead.record;
  if (!isDesktopShell()) {
    const sample = mockSnippets.find((snippet) => snippet.id === id);
    if (!sample) throw `Snippet not found: ${id}`;
    return sample;
  }
  const record = toSnippet(await snippetsApi.getById(id));
  lastRead = { record, answer: snippets };
  return record;
}

/** A row standing in for its record while that is read: no variables, no notes. */
function provisional(row: SnippetRow): SnippetWithTags {
  return { ...row, tagIds: [...row.tagIds], notes: null, variables: null, createdAt: 0 };
}

/**
 * A selection that moves again within this time is still moving (an arrow key held down repeats
 * every 30-40 ms): its record is read once it has rested this long. A step after a rest reads at once.
 */
export const SELECTION_REST_MS = 120;

export interface SelectedRecord {
  /** The selected row's full record, once at hand. */
  record: SnippetWithTags | undefined;
  /** What the details show: the record, or the row until the record is read. */
  shown: SnippetWithTags | undefined;
  /** Reads the record now, without waiting for the selection to rest (Return waits for it). */
  readNow: () => void;
}

/**
 * The selected row's full record. A new answer that holds the same snippet at the selection keeps
 * the record shown while it is read again (another window may have changed it); an answer for an
 * earlier selection is dropped. While the selection keeps moving, no record is read: each read
 * would draw the page again, on every key of a held arrow key.
 */
export function useSelectedRecord(row: SnippetRow | undefined): SelectedRecord {
  const records = usePaletteStore((s) => s.records);
  const snippets = usePaletteStore((s) => s.snippets);
  const [held, setHeld] = useState<SnippetWithTags | null>(null);
  // The snippet whose record is wanted at once, and when the selection last moved.
  const [urgent, setUrgent] = useState<string | null>(null);
  const reading = useRef<{ id: string; answer: unknown } | null>(null);
  const lastMove = useRef<{ id: string | undefined; at: number }>({ id: undefined, at: -Infinity });
  const id = row?.id;
  const kept = id === undefined ? undefined : records.get(id);

  useEffect(() => {
    if (id === undefined) return;
    if (kept) {
      setHeld(kept);
      return;
    }
    let current = true;
    const read = () => {
      reading.current = { id, answer: snippets };
      return paletteRecord(id).then(
        (record) => {
          if (current) setHeld(record);
        },
        (error: unknown) => console.error("Failed to read the snippet:", error),
      );
    };
    // A new answer for the same selection, or Return waiting, reads at once.
    let moving = false;
    if (id !== lastMove.current.id) {
      const now = Date.now();
      moving = now - lastMove.current.at < SELECTION_REST_MS;
      lastMove.current = { id, at: now };
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (!moving || urgent === id) void read();
    else timer = setTimeout(() => void read(), SELECTION_REST_MS);
    return () => {
      current = false;
      clearTimeout(timer);
      if (reading.current?.id === id) reading.current = null;
    };
    // A new answer (`snippets`) reads the record again.
  }, [id, kept, snippets, urgent]);

  // A read already started for this answer is waited for, not asked again.
  const readNow = useCallback(() => {
    const started = reading.current;
    if (started === null || started.id !== id || started.answer !== snippets) setUrgent(id ?? null);
  }, [id, snippets]);
  const record = kept ?? (held !== null && held.id === id ? held : undefined);
  const shown = useMemo(() => record ?? (row ? provisional(row) : undefined), [record, row]);
  return { record, shown, readNow };
}
