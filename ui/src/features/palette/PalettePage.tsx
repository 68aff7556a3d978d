// The palette window's page: search the library from the keyboard, fill a snippet's variables,
// then copy the command or paste it into the application that was in front. It also hosts the
// AI assistant: the "@" menu, the "@ai" generation mode, and Explain / Optimize on a snippet.
// The parts: the visible list (usePaletteList), the window's life (usePaletteAppearance), the
// input's keys (usePaletteInput), the list area (PaletteList) and what opens over it
// (PaletteOverlays).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useWindowedRows } from "../../components/windowedRows";
import { useSettingsStore } from "../settings/settingsStore";
import { usePanelKeys } from "./ActionPanel";
import { AtMenu } from "./PaletteDialogs";
import { PaletteFilterBar } from "./PaletteFilterBar";
import { PaletteFooter } from "./PaletteFooter";
import { PaletteList } from "./PaletteList";
import { PaletteOverlays } from "./PaletteOverlays";
import { PaletteSearchBar } from "./PaletteSearchBar";
import { usePaletteStore } from "./paletteStore";
import { emptyQuery } from "./paletteWindow";
import { detectRisk } from "./riskRules";
import { SnippetDetails } from "./SnippetDetails";
import { useSelectedRecord } from "./paletteRecord";
import type { Folder, Tag } from "./types";
import { usePaletteAi } from "./usePaletteAi";
import { usePaletteAppearance } from "./usePaletteAppearance";
import { usePaletteInput } from "./usePaletteInput";
import { usePaletteList } from "./usePaletteList";
import { useSnippetActions } from "./useSnippetActions";
import { useVariableEditing } from "./useVariableEditing";
import "./palette.css";

export { SEARCH_DEBOUNCE_MS } from "./usePaletteInput";

/** A row's height before it is drawn: one line of text and its padding. */
const PALETTE_ROW_ESTIMATE = 34;

export function PalettePage() {
  const searchQuery = usePaletteStore((s) => s.searchQuery);
  const selectedIndex = usePaletteStore((s) => s.selectedIndex);
  const snippets = usePaletteStore((s) => s.snippets);
  const answeredQuery = usePaletteStore((s) => s.answeredQuery);
  const store = usePaletteStore.getState;

  const settings = useSettingsStore((s) => s.settings);
  const settingsLoaded = useSettingsStore((s) => s.loaded);
  const alwaysShowFilter = settings.paletteAlwaysShowFilter;

  const [tags, setTags] = useState<Tag[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [inputText, setInputText] = useState(searchQuery);

  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const blurGuard = useRef(false);
  const debounceTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const list = usePaletteList({ snippets, answeredQuery, searchQuery, tags, folders, alwaysShowFilter });
  const { visible, tagsById, clearFilters } = list;

  const selectedRow = visible[selectedIndex];
  // `selected` is the record, or the row while the record is read; actions wait for the record.
  const { record: selectedRecord, shown: selected, readNow: readSelectedRecord } = useSelectedRecord(selectedRow);
  const rowWindow = useWindowedRows({
    count: visible.length,
    keyOf: (index) => visible[index]?.id ?? "",
    estimate: PALETTE_ROW_ESTIMATE,
    rows: visible,
  });
  const { scrollerRef: windowScroller, scrollToIndex, scrollToTop } = rowWindow;
  const setList = useCallback(
    (element: HTMLDivElement | null) => {
      listRef.current = element;
      windowScroller(element);
    },
    [windowScroller],
  );
  const variableEditing = useVariableEditing(selected);
  const { editing, variables, filledCommand } = variableEditing;
  const risk = useMemo(() => (selected ? detectRisk(filledCommand) : null), [selected, filledCommand]);

  const focusInput = useCallback((delays: number[]) => {
    inputRef.current?.focus();
    requestAnimationFrame(() => inputRef.current?.focus());
    for (const delay of delays) timers.current.push(setTimeout(() => inputRef.current?.focus(), delay));
  }, []);

  const actions = useSnippetActions({ focusInput, blurGuard, timers });
  const ai = usePaletteAi({
    settings,
    inputRef,
    focusInput,
    emptySearch: () => {
      setInputText("");
      emptyQuery();
    },
    closeQuestions: actions.closeQuestions,
  });
  const { aiMode, reset: resetAi } = ai;
  const { closeQuestions, testAccessibility, copySnippet, pasteSnippet } = actions;

  // A dialog or mode left open would greet the next appearance; hiding the palette drops them.
  const closeDialogs = useCallback(() => {
    closeQuestions();
    resetAi();
  }, [closeQuestions, resetAi]);

  const appearance = usePaletteAppearance({
    blurGuard,
    timers,
    debounceTimer,
    settings,
    settingsLoaded,
    visible,
    available: list.available,
    setTags,
    setFolders,
    scrollToTop,
    testAccessibility,
    clearFilters,
    closeDialogs,
    focusInput,
  });

  // The input follows the store's query when that changes elsewhere (emptied on hiding).
  useEffect(() => {
    setInputText(searchQuery);
  }, [searchQuery]);

  // Keep the selected row in view with the least movement.
  useEffect(() => {
    scrollToIndex(selectedIndex);
    // The selection moves the view; a new answer or a redraw does not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedIndex]);

  const input = usePaletteInput({
    inputRef,
    debounceTimer,
    setInputText,
    alwaysShowFilter,
    clearFilters,
    closeDialogs,
    ai,
    variableEditing,
    visibleCount: visible.length,
    selectedRow,
    selectedRecord,
    readSelectedRecord,
    copySnippet,
    pasteSnippet,
  });

  usePanelKeys({
    aiMode,
    aiEnabled: settings.aiEnabled,
    onHide: input.hideAndReset,
    onStepLanguage: ai.stepLanguage,
    onAction: (id) => {
      if (selected) void actions.runAction(id, selected);
    },
    onAiAction: (id) => {
      if (selected) ai.requestAction(id, selected);
    },
  });

  const selectRow = useCallback((index: number) => store().selectIndex(index), [store]);
  // The row's copy goes to the latest actions (they close over the latest state).
  const latestCopy = useRef(copySnippet);
  latestCopy.current = copySnippet;
  const copyRow = useCallback((snippetId: string) => void latestCopy.current(snippetId), []);

  function toggleTag(id: string) {
    list.toggleTag(id);
    store().selectIndex(0);
  }

  function chooseFolder(id: string | null) {
    list.chooseFolder(id);
    store().selectIndex(0);
  }

  return (
    <div className="palette" data-testid="palette-page">
      <PaletteSearchBar
        inputRef={inputRef}
        aiMode={aiMode}
        value={aiMode ? ai.description : inputText}
        onChange={input.onInputChange}
        onKeyDown={input.onInputKeyDown}
        onPaste={input.onInputPaste}
        onClear={input.clearInput}
        onLeaveAi={ai.leaveAiMode}
      />

      {ai.atMenuOpen && !aiMode && <AtMenu onChoose={input.enterAiMode} />}

      {list.showFilterBar && !aiMode && (
        <PaletteFilterBar
          tags={list.available.tags}
          folders={list.available.folders}
          activeTagIds={list.activeTagIds}
          activeFolderId={list.activeFolderId}
          onToggleTag={toggleTag}
          onChooseFolder={chooseFolder}
        />
      )}

      <PaletteList
        key={appearance.refreshCounter}
        ref={setList}
        ai={ai}
        rows={visible}
        window={rowWindow}
        selectedIndex={selectedIndex}
        tagsById={tagsById}
        onSelect={selectRow}
        onCopy={copyRow}
      />

      {selected && !aiMode && <SnippetDetails snippet={selected} variables={variables} editing={editing} risk={risk} />}

      <PaletteFooter
        aiMode={aiMode}
        hasAiResult={ai.generation.result !== null}
        editingVariables={editing.active}
        hasVariables={variables.length > 0}
        count={visible.length}
      />

      <PaletteOverlays settings={settings} ai={ai} actions={actions} selected={selected} />
    </div>
  );
}
