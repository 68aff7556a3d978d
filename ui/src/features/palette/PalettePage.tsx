// The palette window's page: search the library from the keyboard, fill a snippet's variables,
// then copy the command or paste it into the application that was in front. It also hosts the
// AI assistant: the "@" menu, the "@ai" generation mode, and Explain / Optimize on a snippet.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent as ReactClipboardEvent,
  type KeyboardEvent as ReactKeyboardEvent,
} from "react";
import { useTranslation } from "react-i18next";
import { ToastStack } from "../../app/ToastStack";
import { useWindowedRows } from "../../components/windowedRows";
import { isDesktopShell, listen } from "../../lib/bridge";
import { clipboard } from "../../lib/host";
import { foldersApi, tagsApi, windowsApi } from "../../lib/api";
import { useSettingsStore } from "../settings/settingsStore";
import { AiDataDisclosureDialog } from "../ai/AiDataDisclosureDialog";
import { AiResultDialog } from "../ai/AiResultDialog";
import { ActionPanel, usePanelKeys } from "./ActionPanel";
import { AiGenerateView } from "./AiGenerateView";
import { AtMenu, DeleteSnippetDialog } from "./PaletteDialogs";
import { PaletteFilterBar } from "./PaletteFilterBar";
import { PaletteFooter } from "./PaletteFooter";
import { PaletteSearchBar } from "./PaletteSearchBar";
import { applyPaletteTheme } from "./paletteTheme";
import { usePaletteStore } from "./paletteStore";
import { emptyQuery, hidePalette, logFailure } from "./paletteWindow";
import { RiskWarningDialog } from "./RiskWarningDialog";
import { detectRisk } from "./riskRules";
import { SnippetDetails } from "./SnippetDetails";
import { useSelectedRecord } from "./paletteRecord";
import { SnippetRows } from "./SnippetRows";
import type { Folder, Tag } from "./types";
import { isAiModeTrigger, opensAtMenu, usePaletteAi } from "./usePaletteAi";
import { useSnippetActions } from "./useSnippetActions";
import { useVariableEditing } from "./useVariableEditing";
import { availableFilters, filterBarFilter, keywordFilter, pinnedFirst, SEARCH_ANSWER_LIMIT } from "./visibleList";
import "./palette.css";

export const SEARCH_DEBOUNCE_MS = 150;

/** A row's height before it is drawn: one line of text and its padding. */
const PALETTE_ROW_ESTIMATE = 34;

/** A list answer, or an empty list when the answer is not one. */
function asList<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export function PalettePage() {
  const { t, i18n } = useTranslation("palette");

  const searchQuery = usePaletteStore((s) => s.searchQuery);
  const selectedIndex = usePaletteStore((s) => s.selectedIndex);
  const isActionPanelOpen = usePaletteStore((s) => s.isActionPanelOpen);
  const selectedActionIndex = usePaletteStore((s) => s.selectedActionIndex);
  const snippets = usePaletteStore((s) => s.snippets);
  const answeredQuery = usePaletteStore((s) => s.answeredQuery);
  const store = usePaletteStore.getState;

  const settings = useSettingsStore((s) => s.settings);
  const settingsLoaded = useSettingsStore((s) => s.loaded);
  const alwaysShowFilter = settings.paletteAlwaysShowFilter;

  const [tags, setTags] = useState<Tag[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [activeTagIds, setActiveTagIds] = useState<string[]>([]);
  const [activeFolderId, setActiveFolderId] = useState<string | null>(null);
  const [refreshCounter, setRefreshCounter] = useState(0);
  const [inputText, setInputText] = useState(searchQuery);

  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const blurGuard = useRef(false);
  const debounceTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  /** A Return pressed before the selected snippet's record was read: done once it is. */
  const pendingReturn = useRef<{ id: string; paste: boolean } | null>(null);

  const tagsById = useMemo(() => new Map(tags.map((tag) => [tag.id, tag])), [tags]);

  // The visible list. The answer to the current query is the core's own search (which also reads
  // notes, which rows do not hold); while a newer search is in flight, the rows are narrowed here,
  // at most to as many as that search can answer.
  const keywordFiltered = useMemo(
    () => (answeredQuery === searchQuery ? snippets : keywordFilter(snippets, searchQuery, tagsById, SEARCH_ANSWER_LIMIT)),
    [snippets, answeredQuery, searchQuery, tagsById],
  );
  const visible = useMemo(
    () => pinnedFirst(filterBarFilter(keywordFiltered, activeTagIds, activeFolderId)),
    [keywordFiltered, activeTagIds, activeFolderId],
  );
  // Active tags stay offered even when the new query's rows do not use them, so they can be released.
  // Only worked out when the bar may show: with no query, the whole library's rows are not read.
  const filterBarPossible = alwaysShowFilter || (searchQuery.trim() !== "" && keywordFiltered.length > 0);
  const available = useMemo(
    () => (filterBarPossible ? availableFilters(keywordFiltered, tags, folders, activeTagIds) : { tags: [], folders: [] }),
    [filterBarPossible, keywordFiltered, tags, folders, activeTagIds],
  );
  const showFilterBar = (available.tags.length > 0 || available.folders.length > 0) && filterBarPossible;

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

  const clearFilters = useCallback(() => {
    setActiveTagIds([]);
    setActiveFolderId(null);
  }, []);

  // A dialog or mode left open would greet the next appearance; hiding the palette drops them.
  const closeDialogs = useCallback(() => {
    closeQuestions();
    resetAi();
  }, [closeQuestions, resetAi]);

  // Each appearance: a fresh list scrolled to the top and the input focused.
  const onAppear = useCallback(() => {
    void testAccessibility();
    scrollToTop();
    void store().loadInitialData();
    setRefreshCounter((count) => count + 1);
    focusInput([50]);
  }, [focusInput, store, testAccessibility, scrollToTop]);

  // The palette is preloaded hidden, and a hidden page does no layout of its own: its first
  // appearance would style, shape and lay out everything before it can paint. Asking for a size
  // does that work now, for what the first appearance will show (again once its fonts are in,
  // and after the stored language's texts have arrived).
  useEffect(() => {
    const layOut = () => {
      if (document.visibilityState === "hidden") void document.documentElement.offsetHeight;
    };
    layOut();
    void document.fonts?.ready.then(layOut);
  }, [visible, available, settings, settingsLoaded, i18n.language]);

  // Mount: list, tags and folders, settings; then every focus starts a new appearance.
  useEffect(() => {
    onAppear();
    void useSettingsStore.getState().loadSettings();
    if (isDesktopShell()) {
      tagsApi.getAll().then((all) => setTags(asList<Tag>(all)), logFailure("Failed to load tags:"));
      foldersApi.getAll().then((all) => setFolders(asList<Folder>(all)), logFailure("Failed to load folders:"));
    }
    const onFocus = () => onAppear();
    const onBlur = () => {
      if (!isDesktopShell()) return;
      if (blurGuard.current) {
        blurGuard.current = false;
        return;
      }
      scrollToTop();
      emptyQuery();
      clearFilters();
      closeDialogs();
      hidePalette().catch(logFailure("Failed to hide palette:"));
    };
    const onVisible = () => {
      if (document.visibilityState === "visible") focusInput([50, 150]);
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    document.addEventListener("visibilitychange", onVisible);
    let unlisten: (() => void) | undefined;
    let gone = false;
    void listen("settings-changed", () => void useSettingsStore.getState().loadSettings()).then((fn) => {
      if (gone) fn();
      else unlisten = fn;
    });
    const pending = timers.current;
    return () => {
      gone = true;
      unlisten?.();
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", onVisible);
      clearTimeout(debounceTimer.current);
      pending.forEach(clearTimeout);
    };
    // Mount only; the handlers read fresh state through the stores.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Window style, whenever the opacity is known.
  useEffect(() => {
    if (!settingsLoaded || !isDesktopShell()) return;
    (async () => {
      await windowsApi.enablePaletteStyle(12);
      await windowsApi.setPanelStyle();
      await windowsApi.setWindowOpacity(settings.windowOpacity);
    })().catch(logFailure("Failed to apply window style:"));
  }, [settingsLoaded, settings.windowOpacity]);

  useLayoutEffect(
    () => applyPaletteTheme(document.documentElement, settings.theme, settings.paletteFontScale),
    [settings.theme, settings.paletteFontScale],
  );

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
          event.preventDefault();  // one entry: the highlight stays on it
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
        store().navigateDown(visible.length);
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

  usePanelKeys({
    aiMode,
    aiEnabled: settings.aiEnabled,
    onHide: hideAndReset,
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
    setActiveTagIds((ids) => (ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id]));
    store().selectIndex(0);
  }

  function chooseFolder(id: string | null) {
    setActiveFolderId(id);
    store().selectIndex(0);
  }

  const count = visible.length;

  return (
    <div className="palette" data-testid="palette-page">
      <PaletteSearchBar
        inputRef={inputRef}
        aiMode={aiMode}
        value={aiMode ? ai.description : inputText}
        onChange={onInputChange}
        onKeyDown={onInputKeyDown}
        onPaste={onInputPaste}
        onClear={clearInput}
        onLeaveAi={ai.leaveAiMode}
      />

      {ai.atMenuOpen && !aiMode && <AtMenu onChoose={enterAiMode} />}

      {showFilterBar && !aiMode && (
        <PaletteFilterBar
          tags={available.tags}
          folders={available.folders}
          activeTagIds={activeTagIds}
          activeFolderId={activeFolderId}
          onToggleTag={toggleTag}
          onChooseFolder={chooseFolder}
        />
      )}

      <div className="palette__list" ref={setList} key={refreshCounter} role="listbox" data-testid="palette-list">
        {aiMode ? (
          <AiGenerateView
            loading={ai.generation.loading}
            error={ai.generation.error}
            result={ai.generation.result}
            onRetry={ai.generate}
            onCopy={() => void ai.copyResult()}
            onSave={() => void ai.saveResult()}
          />
        ) : count === 0 ? (
          <div className="palette__empty">
            <p>{t("empty.title")}</p>
            <p className="palette__muted">{t("empty.hint")}</p>
          </div>
        ) : (
          <SnippetRows
            rows={visible}
            start={rowWindow.start}
            end={rowWindow.end}
            padTop={rowWindow.padTop}
            padBottom={rowWindow.padBottom}
            selectedIndex={selectedIndex}
            tagsById={tagsById}
            onSelect={selectRow}
            onCopy={copyRow}
          />
        )}
      </div>

      {selected && !aiMode && <SnippetDetails snippet={selected} variables={variables} editing={editing} risk={risk} />}

      <PaletteFooter
        aiMode={aiMode}
        hasAiResult={ai.generation.result !== null}
        editingVariables={editing.active}
        hasVariables={variables.length > 0}
        count={count}
      />

      {isActionPanelOpen && !aiMode && (
        <ActionPanel
          selectedActionIndex={selectedActionIndex}
          pasteNeedsPermission={actions.accessibility === "denied"}
          aiEnabled={settings.aiEnabled}
          aiLanguage={ai.language}
          onClose={() => store().closeActionPanel()}
          onAction={(id) => {
            if (selected) void actions.runAction(id, selected);
          }}
          onAiAction={(id) => {
            if (selected) ai.requestAction(id, selected);
          }}
          onChooseLanguage={ai.chooseLanguage}
        />
      )}

      <RiskWarningDialog
        open={actions.riskDialog !== null}
        rule={actions.riskDialog?.rule ?? null}
        command={actions.riskDialog?.command ?? ""}
        onConfirm={actions.onRiskConfirm}
        onCancel={actions.onRiskCancel}
      />

      {actions.deleteTarget !== null && (
        <DeleteSnippetDialog onConfirm={() => void actions.confirmDelete()} onCancel={() => actions.setDeleteTarget(null)} />
      )}

      <AiDataDisclosureDialog
        key={ai.disclosure ? `${ai.disclosure.type}:${ai.disclosure.data}` : "closed"}
        open={ai.disclosure !== null}
        type={ai.disclosure?.type ?? "generate"}
        data={ai.disclosure?.data ?? ""}
        provider={settings.aiProvider}
        findings={ai.disclosure?.findings}
        onConfirm={ai.confirmDisclosure}
        onCancel={ai.cancelDisclosure}
      />

      <AiResultDialog
        open={ai.dialog !== null}
        mode={ai.dialog?.mode ?? "explain"}
        loading={ai.dialog?.loading ?? false}
        error={ai.dialog?.error ?? null}
        command={ai.dialog?.command ?? ""}
        explainResult={ai.dialog?.explain}
        optimizeResult={ai.dialog?.optimize}
        onClose={ai.closeDialog}
        onCopy={(text) => clipboard.writeText(text)}
        onReplace={(optimized) => void ai.replaceWithOptimized(optimized)}
      />

      <ToastStack />
    </div>
  );
}
