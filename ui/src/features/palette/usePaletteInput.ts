// The palette's input and its keys: typing searches after a short delay (or opens the "@" menu or
// "@ai" mode), Up/Down move the selection, Tab edits variables, Return copies (with Control:
// pastes) the filled command, Escape hides. In "@ai" mode and while a variable is edited the keys
// go to those.
import { useEffect, useRef, type ClipboardEvent as ReactClipboardEvent, type KeyboardEvent as ReactKeyboardEvent, type MutableRefObject, type RefObject } from "react";
import type { SnippetRow } from "../library/libraryRows";
import { usePaletteStore } from "./paletteStore";
import { emptyQuery, hidePalette, logFailure } from "./paletteWindow";
import type { SnippetWithTags } from "./types";
import { isAiModeTrigger, opensAtMenu, usePaletteAi } from "./usePaletteAi";
import { useVariableEditing } from "./useVariableEditing";

export const SEARCH_DEBOUNCE_MS = 150;

interface PaletteInput {
  inputRef: RefObject<HTMLInputElement | null>;
  debounceTimer: MutableRefObject<ReturnType<typeof setTimeout> | undefined>;
  setInputText: (text: string) => void;
  alwaysShowFilter: boolean;
  clearFilters: () => void;
  closeDialogs: () => void;
  ai: ReturnType<typeof usePaletteAi>;
  variableEditing: ReturnType<typeof useVariableEditing>;
  /** Rows the list shows now. */
  visibleCount: number;
  selectedRow: SnippetRow | undefined;
  /** The selected row's record once read; `readSelectedRecord` reads it now. */
  selectedRecord: SnippetWithTags | undefined;
  readSelectedRecord: () => void;
  copySnippet: (id: string, filled?: string) => Promise<unknown>;
  pasteSnippet: (id: string, filled?: string) => Promise<unknown>;
}

export function usePaletteInput({
  inputRef,
  debounceTimer,
  setInputText,
  alwaysShowFilter,
  clearFilters,
  closeDialogs,
  ai,
  variableEditing,
  visibleCount,
  selectedRow,
  selectedRecord,
  readSelectedRecord,
  copySnippet,
  pasteSnippet,
}: PaletteInput) {
  const store = usePaletteStore.getState;
  const { aiMode } = ai;
  /** A Return pressed before the selected snippet's record was read: done once it is. */
  const pendingReturn = useRef<{ id: string; paste: boolean } | null>(null);

  function forwardQuery(text: string) {
    if (text.trim() === "" && !alwaysShowFilter) clearFilters();
    void store().setSearchQuery(text);
  }

  function onInputChange(text: string) {
    if (aiMode) {
      ai.setDescription(text);
      return;
    }
    setInputText(text);
    clearTimeout(debounceTimer.current);
    if (isAiModeTrigger(text)) {
      enterAiMode();
      return;
    }
    if (opensAtMenu(text)) {
      ai.setAtMenuOpen(true);
      return;
    }
    ai.setAtMenuOpen(false);
    debounceTimer.current = setTimeout(() => forwardQuery(text), SEARCH_DEBOUNCE_MS);
  }

  function enterAiMode() {
    clearTimeout(debounceTimer.current);
    setInputText("");
    ai.enterAiMode();
  }

  function clearInput() {
    if (aiMode) {
      ai.setDescription("");
      inputRef.current?.focus();
      return;
    }
    clearTimeout(debounceTimer.current);
    setInputText("");
    emptyQuery();
    if (!alwaysShowFilter) clearFilters();
    inputRef.current?.focus();
  }

  function hideAndReset() {
    closeDialogs();
    hidePalette().catch(logFailure("Failed to hide palette:"));
    emptyQuery();
    clearFilters();
  }

  // Return copies (with Control: pastes) the filled command, unless a variable is left empty. Its
  // variables are known from the snippet's record: before that is read, Return waits for it.
  function copyOrPasteFilled(paste: boolean) {
    if (!selectedRow) return;
    if (!selectedRecord) {
      pendingReturn.current = { id: selectedRow.id, paste };
      readSelectedRecord();
      return;
    }
    pendingReturn.current = null;
    if (!variableEditing.allFilled()) return;
    const { filledCommand } = variableEditing;
    void (paste ? pasteSnippet(selectedRecord.id, filledCommand) : copySnippet(selectedRecord.id, filledCommand));
  }

  useEffect(() => {
    const pending = pendingReturn.current;
    if (!pending || !selectedRecord) return;
    pendingReturn.current = null;
    if (pending.id === selectedRecord.id) copyOrPasteFilled(pending.paste);
    // Runs when the record arrives; the rest is read in that render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedRecord]);

  // Text pasted into the input while variables are edited goes into the current value, as typing does.
  function onInputPaste(event: ReactClipboardEvent<HTMLInputElement>) {
    if (aiMode) return;
    if (variableEditing.pasteText(event.clipboardData.getData("text"))) event.preventDefault();
  }

  function onInputKeyDown(event: ReactKeyboardEvent<HTMLInputElement>) {
    const mod = event.metaKey || event.ctrlKey;
    if (mod && event.key.toLowerCase() === "k" && !aiMode) {
      event.preventDefault();
      store().toggleActionPanel();
      return;
    }
    if (store().isActionPanelOpen) return;

    if (ai.atMenuOpen && !aiMode) {
      switch (event.key) {
        case "ArrowUp":
        case "ArrowDown":
          event.preventDefault(); // one entry: the highlight stays on it
          return;
        case "Enter":
        case "Tab":
          event.preventDefault();
          enterAiMode();
          return;
        case "Escape":
          event.preventDefault();
          ai.setAtMenuOpen(false);
          clearInput();
          clearFilters();
          return;
      }
    }

    if (aiMode) {
      ai.keyDown(event);
      return;
    }

    if (variableEditing.editingVariable) {
      variableEditing.keyDown(event, () => copyOrPasteFilled(mod));
      return;
    }

    switch (event.key) {
      case "ArrowUp":
        event.preventDefault();
        store().navigateUp();
        return;
      case "ArrowDown":
        event.preventDefault();
        store().navigateDown(visibleCount);
        return;
      case "Tab":
        event.preventDefault();
        variableEditing.start();
        return;
      case "Enter":
        event.preventDefault();
        copyOrPasteFilled(mod);
        return;
      case "Escape":
        event.preventDefault();
        hideAndReset();
        return;
    }
  }

  return { onInputChange, onInputKeyDown, onInputPaste, clearInput, enterAiMode, hideAndReset };
}
