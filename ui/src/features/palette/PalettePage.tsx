// The palette window's page: search the library from the keyboard, fill a snippet's variables,
// then copy the command or paste it into the application that was in front.
import {
  AlertTriangle,
  BookOpen,
  Clipboard,
  Info,
  Pencil,
  Pin,
  Search,
  Sparkles,
  SquareArrowOutUpRight,
  Trash2,
  X,
} from "lucide-react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
} from "react";
import { useTranslation } from "react-i18next";
import { ToastStack } from "../../app/ToastStack";
import { toast } from "../../app/toastStore";
import { emit, isDesktopShell, listen } from "../../lib/bridge";
import { clipboard } from "../../lib/host";
import { IS_MAC } from "../../lib/platform";
import { clipboardApi, foldersApi, shortcutsApi, snippetsApi, tagsApi, usageApi, windowsApi } from "../../lib/api";
import { useSettingsStore } from "../settings/settingsStore";
import { PaletteFilterBar } from "./PaletteFilterBar";
import { applyPaletteTheme } from "./paletteTheme";
import { usePaletteStore } from "./paletteStore";
import { RiskWarningDialog } from "./RiskWarningDialog";
import { detectRisk, needsRiskConfirmation, type RiskRule } from "./riskRules";
import type { Folder, SnippetWithTags, Tag } from "./types";
import { cycleOption, fillVariables, initialVariableValues } from "./variables";
import { availableFilters, filterBarFilter, keywordFilter, pinnedFirst } from "./visibleList";
import "./palette.css";

export const SEARCH_DEBOUNCE_MS = 150;
export const PASTE_FAILURE_TOAST_MS = 4000;
export const PASTE_FAILURE_HIDE_MS = 3500;
// The core's errors of a paste that typed nothing and left the text on the clipboard begin so.
export const NOT_PASTED_PREFIX = "Not pasted: ";

type ActionId = "copy" | "paste" | "edit" | "pin" | "delete";

interface PaletteAction {
  id: ActionId;
  icon: ReactNode;
  label: string;
}

// Away from macOS the Command key of these labels is Control.
export function modifierLabel(label: string): string {
  return IS_MAC ? label : label.replace("⌘", "Ctrl+");
}

const ACTIONS: PaletteAction[] = [
  { id: "copy", icon: <Clipboard size={14} />, label: "↵" },
  { id: "paste", icon: <SquareArrowOutUpRight size={14} />, label: modifierLabel("⌘↵") },
  { id: "edit", icon: <Pencil size={14} />, label: modifierLabel("⌘E") },
  { id: "pin", icon: <Pin size={14} />, label: modifierLabel("⌘P") },
  { id: "delete", icon: <Trash2 size={14} />, label: modifierLabel("⌘⌫") },
];

// The action panel's last two entries (Explain, Optimize) and the "@ai" generation mode belong to
// the AI assistant. They need the chat commands, which this build does not have yet: the entries
// are listed (disabled) so the panel keeps its seven places, and typed "@" text is searched as
// ordinary text. See AI_ENTRIES and the note in `onInputChange`.
const AI_ENTRIES = ["explain", "optimize"] as const;

type Accessibility = "unknown" | "granted" | "denied";

interface RiskDialogState {
  rule: RiskRule;
  command: string;
  snippetId: string;
  action: "copy" | "paste";
}

interface VariableEditing {
  active: boolean;
  index: number;
  values: Record<string, string>;
}

const PLACEHOLDER_SPLIT = /(\$\{[A-Za-z_][A-Za-z0-9_]*\})/;

/** A list answer, or an empty list when the answer is not one. */
function asList<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function logFailure(message: string) {
  return (error: unknown) => console.error(message, error);
}

export function PalettePage() {
  const { t } = useTranslation("palette");
  const { t: tc } = useTranslation("common");

  const searchQuery = usePaletteStore((s) => s.searchQuery);
  const selectedIndex = usePaletteStore((s) => s.selectedIndex);
  const isActionPanelOpen = usePaletteStore((s) => s.isActionPanelOpen);
  const selectedActionIndex = usePaletteStore((s) => s.selectedActionIndex);
  const snippets = usePaletteStore((s) => s.snippets);
  const store = usePaletteStore.getState;

  const settings = useSettingsStore((s) => s.settings);
  const settingsLoaded = useSettingsStore((s) => s.loaded);
  const alwaysShowFilter = settings.paletteAlwaysShowFilter;

  const [tags, setTags] = useState<Tag[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [activeTagIds, setActiveTagIds] = useState<string[]>([]);
  const [activeFolderId, setActiveFolderId] = useState<string | null>(null);
  const [refreshCounter, setRefreshCounter] = useState(0);
  const [accessibility, setAccessibility] = useState<Accessibility>("unknown");
  const [riskDialog, setRiskDialog] = useState<RiskDialogState | null>(null);
  const [deleteTarget, setDeleteTarget] = useState<string | null>(null);
  const [inputText, setInputText] = useState(searchQuery);
  const [editing, setEditing] = useState<VariableEditing>({ active: false, index: 0, values: {} });

  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const blurGuard = useRef(false);
  const debounceTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const tagsById = useMemo(() => new Map(tags.map((tag) => [tag.id, tag])), [tags]);

  // The visible list.
  const keywordFiltered = useMemo(() => keywordFilter(snippets, searchQuery, tagsById), [snippets, searchQuery, tagsById]);
  const visible = useMemo(
    () => pinnedFirst(filterBarFilter(keywordFiltered, activeTagIds, activeFolderId)),
    [keywordFiltered, activeTagIds, activeFolderId],
  );
  // Active tags stay offered even when the new query's rows do not use them, so they can be released.
  const available = useMemo(
    () => availableFilters(keywordFiltered, tags, folders, activeTagIds),
    [keywordFiltered, tags, folders, activeTagIds],
  );
  const showFilterBar =
    (available.tags.length > 0 || available.folders.length > 0) &&
    (alwaysShowFilter || (searchQuery.trim() !== "" && keywordFiltered.length > 0));

  const selected: SnippetWithTags | undefined = visible[selectedIndex];
  const variables = useMemo(() => selected?.variables ?? [], [selected]);
  const currentVariable = editing.active ? variables[editing.index] : undefined;
  const filledCommand = useMemo(
    () => (selected ? (variables.length > 0 ? fillVariables(selected.command, editing.values) : selected.command) : ""),
    [selected, variables, editing.values],
  );
  const risk = useMemo(() => (selected ? detectRisk(filledCommand) : null), [selected, filledCommand]);

  const focusInput = useCallback((delays: number[]) => {
    inputRef.current?.focus();
    requestAnimationFrame(() => inputRef.current?.focus());
    for (const delay of delays) timers.current.push(setTimeout(() => inputRef.current?.focus(), delay));
  }, []);

  const clearFilters = useCallback(() => {
    setActiveTagIds([]);
    setActiveFolderId(null);
  }, []);

  // A dialog left open would greet the next appearance; hiding the palette drops it.
  const closeDialogs = useCallback(() => {
    setRiskDialog(null);
    setDeleteTarget(null);
  }, []);

  const emptyQuery = useCallback(() => {
    void store().setSearchQuery("");
  }, [store]);

  const hidePalette = useCallback(async () => {
    if (isDesktopShell()) await windowsApi.hidePaletteWindow();
  }, []);

  const testAccessibility = useCallback(async () => {
    const granted = await shortcutsApi.testAccessibilityPermission();
    setAccessibility(granted ? "granted" : "denied");
    return granted;
  }, []);

  // Each appearance: a fresh list scrolled to the top and the input focused.
  const onAppear = useCallback(() => {
    void testAccessibility();
    listRef.current?.scrollTo?.({ top: 0 });
    void store().loadInitialData();
    setRefreshCounter((count) => count + 1);
    focusInput([50]);
  }, [focusInput, store, testAccessibility]);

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
      listRef.current?.scrollTo?.({ top: 0 });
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

  // A new selection (or changed variables) stops variable editing and resets the values. A search
  // answer that brings the same snippet again keeps what the user chose.
  // The key holds only what the values derive from, so answers that write absent fields
  // differently (missing, null) do not count as a change.
  const variablesKey = selected
    ? `${selected.id}\u0000${JSON.stringify(variables.map((v) => [v.name, v.defaultValue ?? "", v.options ?? []]))}`
    : "";
  useEffect(() => {
    setEditing({ active: false, index: 0, values: initialVariableValues(variables) });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [variablesKey]);

  // Keep the selected row in view with the least movement.
  useEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>(`[data-row-index="${selectedIndex}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [selectedIndex]);

  function forwardQuery(text: string) {
    if (text.trim() === "" && !alwaysShowFilter) clearFilters();
    void store().setSearchQuery(text);
  }

  function onInputChange(text: string) {
    setInputText(text);
    // The "@" menu and the "@ai" generation mode hook in here once the chat commands exist; until
    // then every text, "@" ones included, is searched.
    clearTimeout(debounceTimer.current);
    debounceTimer.current = setTimeout(() => forwardQuery(text), SEARCH_DEBOUNCE_MS);
  }

  function clearInput() {
    clearTimeout(debounceTimer.current);
    setInputText("");
    emptyQuery();
    if (!alwaysShowFilter) clearFilters();
    inputRef.current?.focus();
  }

  function findSnippet(id: string): SnippetWithTags | undefined {
    return store().snippets.find((snippet) => snippet.id === id);
  }

  function riskCheck(snippetId: string, command: string, action: "copy" | "paste"): boolean {
    const rule = detectRisk(command);
    if (rule && needsRiskConfirmation(rule.level)) {
      if (action === "paste") store().closeActionPanel();
      setRiskDialog({ rule, command, snippetId, action });
      return false;
    }
    return true;
  }

  async function copySnippet(snippetId: string, filled?: string, confirmed = false) {
    const snippet = findSnippet(snippetId);
    if (!snippet) return;
    const text = filled ?? snippet.command;
    if (!confirmed && !riskCheck(snippetId, text, "copy")) return;
    try {
      await clipboard.writeText(text);
      if (isDesktopShell()) {
        await usageApi.record(snippetId, "copy");
        windowsApi.showToast(t("toast.copied"), "success").catch(logFailure("Failed to show toast:"));
      }
      await hidePalette();
      emptyQuery();
    } catch (error) {
      console.error("Failed to copy to clipboard:", error);
    }
  }

  async function pasteSnippet(snippetId: string, filled?: string, confirmed = false) {
    const snippet = findSnippet(snippetId);
    if (!snippet) return;
    const text = filled ?? snippet.command;
    if (!confirmed && !riskCheck(snippetId, text, "paste")) return;
    if (!isDesktopShell()) {
      await clipboard.writeText(text).catch(logFailure("Failed to paste:"));
      return;
    }
    try {
      let granted = await testAccessibility();
      if (!granted) {
        blurGuard.current = true;
        await windowsApi.hidePaletteWindowNoRestore();
        granted = await shortcutsApi.requestAccessibilityPermission();
        if (!granted) {
          console.warn("Accessibility permission denied, falling back to copy");
          await clipboard.writeText(text);
          setAccessibility("denied");
          emptyQuery();
          return;
        }
        setAccessibility("granted");
      }
      await clipboardApi.pasteToActiveApp(text);
      await usageApi.record(snippetId, "paste");
      await hidePalette();
      emptyQuery();
    } catch (error) {
      console.error("Failed to paste:", error);
      if (typeof error === "string" && error.startsWith(NOT_PASTED_PREFIX)) {
        // The palette is already hidden: the toast window tells where the text is.
        windowsApi.showToast(t("toast.leftOnClipboard"), "warning").catch(logFailure("Failed to show toast:"));
        emptyQuery();
        return;
      }
      toast.error(t("toast.pasteFailed"), undefined, PASTE_FAILURE_TOAST_MS);
      timers.current.push(
        setTimeout(() => {
          hidePalette().catch(logFailure("Failed to hide palette:"));
          emptyQuery();
        }, PASTE_FAILURE_HIDE_MS),
      );
    }
  }

  async function runAction(id: ActionId, snippet: SnippetWithTags) {
    switch (id) {
      case "copy":
        store().closeActionPanel();
        await copySnippet(snippet.id);
        return;
      case "paste":
        await pasteSnippet(snippet.id);
        store().closeActionPanel();
        return;
      case "edit":
        store().closeActionPanel();
        try {
          if (isDesktopShell()) {
            await emit("edit-snippet", { snippetId: snippet.id });
            await windowsApi.showLibraryWindow();
          }
          await hidePalette();
          emptyQuery();
        } catch (error) {
          console.error("Failed to open the editor:", error);
        }
        return;
      case "pin":
        store().closeActionPanel();
        try {
          if (isDesktopShell()) await snippetsApi.togglePin(snippet.id);
          await store().loadInitialData();
        } catch (error) {
          console.error("Failed to toggle pin:", error);
        }
        return;
      case "delete":
        store().closeActionPanel();
        setDeleteTarget(snippet.id);
        return;
    }
  }

  async function confirmDelete() {
    const id = deleteTarget;
    setDeleteTarget(null);
    if (!id) return;
    try {
      if (isDesktopShell()) await snippetsApi.delete(id);
      await store().loadInitialData();
      emit("snippets-changed").catch(logFailure("Failed to emit snippets-changed event:"));
    } catch (error) {
      console.error("Failed to delete:", error);
    }
    focusInput([]);
  }

  function onRiskConfirm() {
    const dialog = riskDialog;
    setRiskDialog(null);
    if (!dialog) return;
    if (dialog.action === "copy") void copySnippet(dialog.snippetId, dialog.command, true);
    else void pasteSnippet(dialog.snippetId, dialog.command, true);
  }

  function onRiskCancel() {
    setRiskDialog(null);
    focusInput([]);
  }

  function hideAndReset() {
    closeDialogs();
    hidePalette().catch(logFailure("Failed to hide palette:"));
    emptyQuery();
    clearFilters();
  }

  function onInputKeyDown(event: ReactKeyboardEvent<HTMLInputElement>) {
    const mod = event.metaKey || event.ctrlKey;
    if (mod && event.key.toLowerCase() === "k") {
      event.preventDefault();
      store().toggleActionPanel();
      return;
    }
    if (store().isActionPanelOpen) return;

    if (editing.active && currentVariable) {
      switch (event.key) {
        case "ArrowUp":
        case "ArrowDown": {
          event.preventDefault();
          if (currentVariable.options?.length) {
            const value = cycleOption(currentVariable, editing.values[currentVariable.name] ?? "", event.key === "ArrowUp" ? -1 : 1);
            setEditing({ ...editing, values: { ...editing.values, [currentVariable.name]: value } });
          }
          return;
        }
        case "Tab": {
          event.preventDefault();
          const step = event.shiftKey ? -1 : 1;
          setEditing({ ...editing, index: (editing.index + step + variables.length) % variables.length });
          return;
        }
        case "Enter":
          event.preventDefault();
          if (selected) void (mod ? pasteSnippet(selected.id, filledCommand) : copySnippet(selected.id, filledCommand));
          return;
        case "Escape":
          event.preventDefault();
          setEditing({ ...editing, active: false });
          return;
      }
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
        if (variables.length > 0) setEditing({ ...editing, active: true, index: 0 });
        return;
      case "Enter":
        event.preventDefault();
        if (selected) void (mod ? pasteSnippet(selected.id, filledCommand) : copySnippet(selected.id, filledCommand));
        return;
      case "Escape":
        event.preventDefault();
        hideAndReset();
        return;
    }
  }

  // While the action panel is open a window-wide handler owns the keys; otherwise Escape anywhere
  // on the page (outside the input's own modes) hides the palette.
  const panelKeysRef = useRef<(event: KeyboardEvent) => void>(() => {});
  panelKeysRef.current = (event: KeyboardEvent) => {
    if (event.defaultPrevented) return;
    const panel = store();
    if (!panel.isActionPanelOpen) {
      if (event.key === "Escape") hideAndReset();
      return;
    }
    const mod = event.metaKey || event.ctrlKey;
    if (mod && event.key.toLowerCase() === "k") {
      event.preventDefault();
      panel.toggleActionPanel();
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      panel.actionNavigateUp();
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      panel.actionNavigateDown();
    } else if (event.key === "Enter") {
      event.preventDefault();
      const action = ACTIONS[panel.selectedActionIndex];
      if (action && selected) void runAction(action.id, selected);
    } else if (event.key === "Escape") {
      event.preventDefault();
      panel.closeActionPanel();
    }
  };
  useEffect(() => {
    const handler = (event: KeyboardEvent) => panelKeysRef.current(event);
    window.addEventListener("keydown", handler);
    return () => window.removeEventListener("keydown", handler);
  }, []);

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
      <div className="palette__search">
        <Search size={16} className="palette__search-icon" />
        <input
          ref={inputRef}
          className="palette__input"
          value={inputText}
          placeholder={t("search.placeholder")}
          onChange={(event) => onInputChange(event.target.value)}
          onKeyDown={onInputKeyDown}
          spellCheck={false}
          autoComplete="off"
          aria-label={t("search.placeholder")}
          data-testid="palette-input"
        />
        {inputText !== "" && (
          <button type="button" className="palette-icon-button" onClick={clearInput} aria-label={t("search.clear")}>
            <X size={14} />
          </button>
        )}
        <button
          type="button"
          className="palette-icon-button"
          title={t("search.openLibrary")}
          aria-label={t("search.openLibrary")}
          onClick={() => {
            if (isDesktopShell()) windowsApi.showLibraryWindow().catch(logFailure("Failed to show library window:"));
          }}
        >
          <BookOpen size={16} />
        </button>
      </div>

      {showFilterBar && (
        <PaletteFilterBar
          tags={available.tags}
          folders={available.folders}
          activeTagIds={activeTagIds}
          activeFolderId={activeFolderId}
          onToggleTag={toggleTag}
          onChooseFolder={chooseFolder}
        />
      )}

      <div className="palette__list" ref={listRef} key={refreshCounter} role="listbox" data-testid="palette-list">
        {count === 0 ? (
          <div className="palette__empty">
            <p>{t("empty.title")}</p>
            <p className="palette__muted">{t("empty.hint")}</p>
          </div>
        ) : (
          visible.map((snippet, index) => (
            <div
              key={snippet.id}
              role="option"
              aria-selected={index === selectedIndex}
              data-row-index={index}
              data-snippet-id={snippet.id}
              className={`palette__row${index === selectedIndex ? " palette__row--selected" : ""}`}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => store().selectIndex(index)}
              onDoubleClick={() => void copySnippet(snippet.id)}
            >
              <span className="palette__row-title">{snippet.title}</span>
              <span className="palette__row-command">
                <span className="palette__muted">$ </span>
                {snippet.command}
              </span>
              {snippet.tagIds.map((id) => {
                const tag = tagsById.get(id);
                if (!tag) return null;
                return (
                  <span key={id} className="palette__chip" style={tag.color ? { color: tag.color, borderColor: tag.color } : undefined}>
                    {tag.name}
                  </span>
                );
              })}
              {snippet.isPinned && <Pin size={12} className="palette__pin" aria-label="pinned" />}
            </div>
          ))
        )}
      </div>

      {selected && (
        <div className="palette__details">
          {variables.length > 0 && (
            <div className="palette__variables" data-testid="variable-bar">
              {editing.active && currentVariable ? (
                <>
                  <span>
                    {t("variables.editing")} <strong>{currentVariable.name}</strong> ({editing.index + 1}/{variables.length})
                  </span>
                  {currentVariable.description && <span className="palette__muted">{currentVariable.description}</span>}
                </>
              ) : (
                <span className="palette__muted">{t("variables.hint")}</span>
              )}
            </div>
          )}
          <pre className="palette__preview" data-testid="palette-preview">
            {variables.length > 0
              ? selected.command.split(PLACEHOLDER_SPLIT).map((part, index) => {
                  const name = /^\$\{(.+)\}$/.exec(part)?.[1];
                  if (name === undefined) return part;
                  const value = Object.prototype.hasOwnProperty.call(editing.values, name) ? editing.values[name] : part;
                  return name === currentVariable?.name ? (
                    <mark key={index}>{value}</mark>
                  ) : (
                    <span key={index}>{value}</span>
                  );
                })
              : selected.command}
          </pre>
          {risk && (
            <div className={`palette__risk risk--${risk.level}`} data-testid="risk-line">
              {risk.level === "low" ? <Info size={12} /> : <AlertTriangle size={12} />}
              <span>
                {risk.title}
                {risk.level !== "low" && ` — ${risk.description}`}
              </span>
            </div>
          )}
        </div>
      )}

      <footer className="palette__footer">
        <div className="palette__hints">
          {editing.active ? (
            <>
              <Hint keys="↑↓" label={t("footer.cycle")} />
              <Hint keys="Tab" label={t("footer.next")} />
              <Hint keys="↵" label={t("footer.copy")} />
              <Hint keys="Esc" label={t("footer.exit")} />
            </>
          ) : (
            <>
              <Hint keys="↑↓" label={t("footer.navigate")} />
              {variables.length > 0 && <Hint keys="Tab" label={t("footer.variables")} />}
              <Hint keys="↵" label={t("footer.copy")} />
              <Hint keys={modifierLabel("⌘K")} label={t("footer.actions")} />
            </>
          )}
        </div>
        <span className="palette__count" data-testid="palette-count">
          {t("footer.count", { count })}
        </span>
      </footer>

      {isActionPanelOpen && (
        <>
          <div className="palette__panel-layer" onClick={() => store().closeActionPanel()} />
          <aside className="palette__panel" data-testid="action-panel" aria-label={t("actions.title")}>
            <header className="palette__panel-header">
              <span>{t("actions.title")}</span>
              <button
                type="button"
                className="palette-icon-button"
                onClick={() => store().closeActionPanel()}
                aria-label={tc("actions.close")}
              >
                <X size={14} />
              </button>
            </header>
            <ul className="palette__actions" role="menu">
              {ACTIONS.map((action, index) => (
                <li
                  key={action.id}
                  role="menuitem"
                  data-action={action.id}
                  className={`palette__action${index === selectedActionIndex ? " palette__action--selected" : ""}`}
                  onClick={() => selected && void runAction(action.id, selected)}
                >
                  {action.icon}
                  <span>{t(`actions.${action.id}`)}</span>
                  {action.id === "paste" && accessibility === "denied" && (
                    <span title={t("actions.accessibilityRequired")} data-testid="paste-warning">
                      <AlertTriangle size={12} className="risk--high" />
                    </span>
                  )}
                  <kbd>{action.label}</kbd>
                </li>
              ))}
              <li className="palette__actions-heading">{t("actions.aiFeatures")}</li>
              {AI_ENTRIES.map((id, offset) => (
                <li
                  key={id}
                  role="menuitem"
                  aria-disabled="true"
                  className={`palette__action palette__action--disabled${
                    ACTIONS.length + offset === selectedActionIndex ? " palette__action--selected" : ""
                  }`}
                >
                  <Sparkles size={14} />
                  <span>{t(`actions.${id}`)}</span>
                </li>
              ))}
            </ul>
            <footer className="palette__footer palette__footer--panel">
              <Hint keys="↑↓" label={t("footer.navigate")} />
              <Hint keys="↵" label={t("footer.select")} />
              <Hint keys="Esc" label={t("footer.close")} />
            </footer>
          </aside>
        </>
      )}

      <RiskWarningDialog
        open={riskDialog !== null}
        rule={riskDialog?.rule ?? null}
        command={riskDialog?.command ?? ""}
        onConfirm={onRiskConfirm}
        onCancel={onRiskCancel}
      />

      {deleteTarget !== null && (
        <div className="palette-dialog-layer" onClick={() => setDeleteTarget(null)} data-testid="delete-dialog">
          <div className="palette-dialog" role="alertdialog" aria-modal="true" onClick={(event) => event.stopPropagation()}>
            <h2>{tc("confirm.deleteTitle")}</h2>
            <p>{tc("confirm.deleteMessage")}</p>
            <footer className="palette-dialog__buttons">
              <button type="button" className="palette-button" onClick={() => setDeleteTarget(null)}>
                {tc("actions.cancel")}
              </button>
              <button type="button" className="palette-button palette-button--danger" onClick={() => void confirmDelete()} autoFocus>
                {tc("actions.delete")}
              </button>
            </footer>
          </div>
        </div>
      )}

      <ToastStack />
    </div>
  );
}

function Hint({ keys, label }: { keys: string; label: string }) {
  return (
    <span className="palette__hint">
      <kbd>{keys}</kbd> {label}
    </span>
  );
}
