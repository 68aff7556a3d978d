// A snippet's full record beside the palette's rows: copy, paste, the variables and the risk check
// work on it. A short answer brought its records along; for the whole library's rows it is read
// from the core when the row is selected, or when an action needs it.
import { useEffect, useMemo, useState } from "react";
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

export interface SelectedRecord {
  /** The selected row's full record, once at hand. */
  record: SnippetWithTags | undefined;
  /** What the details show: the record, or the row until the record is read. */
  shown: SnippetWithTags | undefined;
}

/**
 * The selected row's full record. A new answer that holds the same snippet at the selection keeps
 * the record shown while it is read again (another window may have changed it); an answer for an
 * earlier selection is dropped.
 */
export function useSelectedRecord(row: SnippetRow | undefined): SelectedRecord {
  const records = usePaletteStore((s) => s.records);
  const snippets = usePaletteStore((s) => s.snippets);
  const [held, setHeld] = useState<SnippetWithTags | null>(null);
  const id = row?.id;
  const kept = id === undefined ? undefined : records.get(id);

  useEffect(() => {
    if (id === undefined) return;
    if (kept) {
      setHeld(kept);
      return;
    }
    let current = true;
    paletteRecord(id).then(
      (record) => {
        if (current) setHeld(record);
      },
      (error: unknown) => console.error("Failed to read the snippet:", error),
    );
    return () => {
      current = false;
    };
    // A new answer (`snippets`) reads the record again.
  }, [id, kept, snippets]);

  const record = kept ?? (held !== null && held.id === id ? held : undefined);
  const shown = useMemo(() => record ?? (row ? provisional(row) : undefined), [record, row]);
  return { record, shown };
}
