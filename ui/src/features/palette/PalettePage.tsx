// The palette window's page: search the library from the keyboard, fill a snippet's variables,
// then copy the command or paste it into the application that was in front. It also hosts the
// AI assistant: the "@" menu, the "@ai" generation mode, and Explain / Optimize on a snippet.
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
  type ClipboardEvent as ReactClipboardEvent,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
} from "react";
import { useTranslation } from "react-i18next";
import { ToastStack } from "../../app/ToastStack";
import { useWindowedRows, WINDOW_KEY_ATTRIBUTE } from "../../components/windowedRows";
import { toast } from "../../app/toastStore";
import { emit, isDesktopShell, listen } from "../../lib/bridge";
import { clipboard } from "../../lib/host";
import { IS_MAC } from "../../lib/platform";
import { clipboardApi, foldersApi, shortcutsApi, snippetsApi, tagsApi, usageApi, windowsApi } from "../../lib/api";
import { useSettingsStore } from "../settings/settingsStore";
import { AiDataDisclosureDialog } from "../ai/AiDataDisclosureDialog";
import { AiResultDialog } from "../ai/AiResultDialog";
import {
  explainCommand,
  generateCommand,
  optimizeCommand,
  rememberDisclosureChoice,
  type ExplainResult,
  type GenerateResult,
  type OptimizeResult,
} from "../ai/aiAssistant";
import { disclosureFor, type AiRequestType } from "../ai/aiDisclosure";
import { AI_LANGUAGES, getExplainLanguage, languageLabel, setExplainLanguage } from "../ai/aiLanguages";
import { AiGenerateView } from "./AiGenerateView";
import type { DetectedSecret } from "./secretScanner";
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

// The action panel's last two entries, under "AI Features".
const AI_ENTRIES = ["explain", "optimize"] as const;
type AiEntry = (typeof AI_ENTRIES)[number];

// The panel's language row and its arrow keys offer the first five answer languages.
const PANEL_LANGUAGES = AI_LANGUAGES.slice(0, 5);
const PANEL_LANGUAGE_BUTTONS = ["EN", "繁", "简", "日", "한"];

/** The "@" menu opens for "@" and for "@" followed by one or two other characters. */
export function opensAtMenu(text: string): boolean {
  return text.startsWith("@") && text.length < 4;
}

export function isAiModeTrigger(text: string): boolean {
  return text === "@ai" || text === "@ai ";
}

/** The title of a saved AI result: the explanation's first 50 characters. */
export function aiResultTitle(explanation: string): string {
  const characters = Array.from(explanation);
  return characters.length > 50 ? `${characters.slice(0, 50).join("")}...` : explanation;
}

interface AiGenerateState {
  loading: boolean;
  error: string | null;
  result: GenerateResult | null;
}

interface AiDialogState {
  mode: AiEntry;
  loading: boolean;
  error: string | null;
  command: string;
  snippetId: string;
  explain: ExplainResult | null;
  optimize: OptimizeResult | null;
}

interface DisclosureState {
  type: AiRequestType;
  data: string;
  findings: DetectedSecret[];
  run: () => void;
}

const NO_GENERATION: AiGenerateState = { loading: false, error: null, result: null };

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
  /** Set when Return was refused because this variable had no value; cleared by the next edit. */
  unfilled?: string;
}

/** A row's height before it is drawn: one line of text and its padding. */
const PALETTE_ROW_ESTIMATE = 34;

const PLACEHOLDER_SPLIT = /(\$\{[A-Za-z_][A-Za-z0-9_]*\})/;

/** A key that types one character (no Control, Alt or Command held): it goes into a variable's value. */
function typedCharacter(event: ReactKeyboardEvent): boolean {
  return !event.ctrlKey && !event.metaKey && !event.altKey && [...event.key].length === 1;
}

/** A list answer, or an empty list when the answer is not one. */
function asList<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function logFailure(message: string) {
  return (error: unknown) => console.error(message, error);
}

export function PalettePage() {
  const { t, i18n } = useTranslation("palette");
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
  const [aiMode, setAiMode] = useState(false);
  const [atMenuOpen, setAtMenuOpen] = useState(false);
  const [aiDescription, setAiDescription] = useState("");
  const [aiGenerate, setAiGenerate] = useState<AiGenerateState>(NO_GENERATION);
  const [aiDialog, setAiDialog] = useState<AiDialogState | null>(null);
  const [disclosure, setDisclosure] = useState<DisclosureState | null>(null);
  const [aiLanguage, setAiLanguage] = useState(getExplainLanguage);
  // Each AI request takes a number; an answer to an older request is dropped.
  const aiRequest = useRef(0);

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
  const rowWindow = useWindowedRows({ count: visible.length, keyOf: (index) => visible[index]?.id ?? "", estimate: PALETTE_ROW_ESTIMATE });
  const { scrollerRef: windowScroller, scrollToIndex, scrollToTop } = rowWindow;
  const setList = useCallback(
    (element: HTMLDivElement | null) => {
      listRef.current = element;
      windowScroller(element);
    },
    [windowScroller],
  );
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

  // A dialog or mode left open would greet the next appearance; hiding the palette drops them.
  const closeDialogs = useCallback(() => {
    setRiskDialog(null);
    setDeleteTarget(null);
    setDisclosure(null);
    setAiDialog(null);
    setAtMenuOpen(false);
    setAiMode(false);
    setAiDescription("");
    setAiGenerate(NO_GENERATION);
    aiRequest.current += 1;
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

  // The explanation language may have changed elsewhere (the settings store writes it): the panel
  // starts from the stored value each time it opens.
  useEffect(() => {
    if (isActionPanelOpen) setAiLanguage(getExplainLanguage());
  }, [isActionPanelOpen]);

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
      setAiDescription(text);
      return;
    }
    setInputText(text);
    clearTimeout(debounceTimer.current);
    if (isAiModeTrigger(text)) {
      enterAiMode();
      return;
    }
    if (opensAtMenu(text)) {
      setAtMenuOpen(true);
      return;
    }
    setAtMenuOpen(false);
    debounceTimer.current = setTimeout(() => forwardQuery(text), SEARCH_DEBOUNCE_MS);
  }

  function enterAiMode() {
    clearTimeout(debounceTimer.current);
    store().closeActionPanel();
    setAtMenuOpen(false);
    setInputText("");
    setAiDescription("");
    setAiGenerate(NO_GENERATION);
    setAiMode(true);
    inputRef.current?.focus();
  }

  function leaveAiMode() {
    aiRequest.current += 1;
    setAiMode(false);
    setAiDescription("");
    setAiGenerate(NO_GENERATION);
    setInputText("");
    emptyQuery();
    inputRef.current?.focus();
  }

  // Asks first when the disclosure is on or the data looks like it holds a secret.
  function withDisclosure(type: AiRequestType, data: string, run: () => void) {
    const { ask, findings } = disclosureFor(data, settings.aiShowDataDisclosure);
    if (ask) {
      store().closeActionPanel();
      setDisclosure({ type, data, findings, run });
    } else {
      run();
    }
  }

  function onDisclosureConfirm(dontShowAgain: boolean) {
    const pending = disclosure;
    setDisclosure(null);
    if (!pending) return;
    rememberDisclosureChoice(dontShowAgain);
    pending.run();
  }

  function onDisclosureCancel() {
    setDisclosure(null);
    focusInput([]);
  }

  function generate() {
    const description = aiDescription.trim();
    if (description === "") return;
    if (!settings.aiEnabled) {
      toast.error(tc("errors.ai.disabled"));
      return;
    }
    withDisclosure("generate", description, () => {
      const request = ++aiRequest.current;
      setAiGenerate({ loading: true, error: null, result: null });
      void generateCommand({ description, language: languageLabel(settings.aiLanguage) }).then(({ data, error }) => {
        if (request === aiRequest.current) setAiGenerate({ loading: false, error, result: data });
      });
    });
  }

  async function copyAiResult() {
    const result = aiGenerate.result;
    if (!result) return;
    try {
      await clipboard.writeText(result.command);
      if (isDesktopShell()) windowsApi.showToast(t("toast.copied"), "success").catch(logFailure("Failed to show toast:"));
      await hidePalette();
      emptyQuery();
      closeDialogs();
    } catch (error) {
      console.error("Failed to copy AI result:", error);
    }
  }

  async function saveAiResult() {
    const result = aiGenerate.result;
    if (!result) return;
    try {
      if (!result.explanation) throw new Error("the result has no explanation");
      await snippetsApi.create({ title: aiResultTitle(result.explanation), command: result.command, notes: result.explanation });
      await hidePalette();
      emptyQuery();
      closeDialogs();
    } catch (error) {
      console.error("Failed to save AI result:", error);
    }
  }

  function requestAiAction(mode: AiEntry, snippet: SnippetWithTags) {
    if (!settings.aiEnabled) {
      toast.error(tc("errors.ai.disabled"));
      return;
    }
    const command = snippet.command;
    const language = languageLabel(aiLanguage);
    withDisclosure(mode, command, () => {
      store().closeActionPanel();
      const request = ++aiRequest.current;
      setAiDialog({ mode, loading: true, error: null, command, snippetId: snippet.id, explain: null, optimize: null });
      const finish = (patch: Partial<AiDialogState>) => {
        if (request !== aiRequest.current) return;
        setAiDialog((dialog) => (dialog ? { ...dialog, loading: false, ...patch } : dialog));
      };
      if (mode === "explain") {
        void explainCommand({ command, language }).then(({ data, error }) => finish({ error, explain: data }));
      } else {
        void optimizeCommand({ command, language }).then(({ data, error }) => finish({ error, optimize: data }));
      }
    });
  }

  function chooseAiLanguage(value: string) {
    setAiLanguage(value);
    setExplainLanguage(value);
  }

  function stepAiLanguage(step: number) {
    const index = PANEL_LANGUAGES.findIndex((language) => language.value === aiLanguage);
    const count = PANEL_LANGUAGES.length;
    const next = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
    chooseAiLanguage(PANEL_LANGUAGES[next]?.value ?? "en");
  }

  async function replaceWithOptimized(optimized: string) {
    const dialog = aiDialog;
    if (!dialog) return;
    try {
      if (isDesktopShell()) await snippetsApi.update(dialog.snippetId, { command: optimized });
      await store().loadInitialData();
      emit("snippets-changed").catch(logFailure("Failed to emit snippets-changed event:"));
      setAiDialog(null);
    } catch (error) {
      console.error("Failed to replace the command:", error);
    }
  }

  function clearInput() {
    if (aiMode) {
      setAiDescription("");
      inputRef.current?.focus();
      return;
    }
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
          emit("snippets-changed").catch(logFailure("Failed to emit snippets-changed event:"));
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

  function setVariableValue(name: string, value: string) {
    setEditing((current) => ({ ...current, values: { ...current.values, [name]: value }, unfilled: undefined }));
  }

  // Return copies (with Control: pastes) the filled command, unless a variable would be filled with
  // empty text: "git push origin ${BRANCH}:staging" copied as "git push origin :staging" deletes a
  // remote branch. Then nothing is copied and the editing starts on that variable, saying why.
  function copyOrPasteFilled(paste: boolean) {
    if (!selected) return;
    const emptyIndex = variables.findIndex((variable) => (editing.values[variable.name] ?? "") === "");
    if (emptyIndex >= 0) {
      setEditing({ ...editing, active: true, index: emptyIndex, unfilled: variables[emptyIndex]!.name });
      return;
    }
    void (paste ? pasteSnippet(selected.id, filledCommand) : copySnippet(selected.id, filledCommand));
  }

  // Text pasted into the input while variables are edited goes into the current value, as typing does.
  function onInputPaste(event: ReactClipboardEvent<HTMLInputElement>) {
    if (aiMode || !editing.active || !currentVariable) return;
    event.preventDefault();
    setVariableValue(currentVariable.name, (editing.values[currentVariable.name] ?? "") + event.clipboardData.getData("text"));
  }

  function onInputKeyDown(event: ReactKeyboardEvent<HTMLInputElement>) {
    const mod = event.metaKey || event.ctrlKey;
    if (mod && event.key.toLowerCase() === "k" && !aiMode) {
      event.preventDefault();
      store().toggleActionPanel();
      return;
    }
    if (store().isActionPanelOpen) return;

    if (atMenuOpen && !aiMode) {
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
          setAtMenuOpen(false);
          clearInput();
          clearFilters();
          return;
      }
    }

    if (aiMode) {
      if (event.key === "Enter") {
        event.preventDefault();
        if (aiGenerate.result) void copyAiResult();
        else if (!aiGenerate.loading) generate();
      } else if (event.key === "Escape") {
        event.preventDefault();
        if (aiGenerate.result || aiGenerate.error) {
          aiRequest.current += 1;
          setAiGenerate(NO_GENERATION);
        } else {
          leaveAiMode();
        }
      } else if (mod && event.key.toLowerCase() === "s") {
        event.preventDefault();
        if (aiGenerate.result) void saveAiResult();
      } else if (event.key === "Backspace" && aiDescription === "") {
        event.preventDefault();
        leaveAiMode();
      }
      return;
    }

    if (editing.active && currentVariable) {
      if (typedCharacter(event)) {
        event.preventDefault();
        setVariableValue(currentVariable.name, (editing.values[currentVariable.name] ?? "") + event.key);
        return;
      }
      switch (event.key) {
        case "Backspace": {
          event.preventDefault();
          const value = [...(editing.values[currentVariable.name] ?? "")];
          setVariableValue(currentVariable.name, value.slice(0, -1).join(""));
          return;
        }
        case "ArrowUp":
        case "ArrowDown": {
          event.preventDefault();
          if (currentVariable.options?.length) {
            const value = cycleOption(currentVariable, editing.values[currentVariable.name] ?? "", event.key === "ArrowUp" ? -1 : 1);
              setVariableValue(currentVariable.name, value);
          }
          return;
        }
        case "Tab": {
          event.preventDefault();
          const step = event.shiftKey ? -1 : 1;
          setEditing({ ...editing, index: (editing.index + step + variables.length) % variables.length, unfilled: undefined });
          return;
        }
        case "Enter":
          event.preventDefault();
          copyOrPasteFilled(mod);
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
        copyOrPasteFilled(mod);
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
  const aiModeRef = useRef(aiMode);
  aiModeRef.current = aiMode;
  panelKeysRef.current = (event: KeyboardEvent) => {
    if (event.defaultPrevented) return;
    const panel = store();
    if (!panel.isActionPanelOpen) {
      if (event.key === "Escape" && !aiModeRef.current) hideAndReset();
      return;
    }
    const aiEntry = AI_ENTRIES[panel.selectedActionIndex - ACTIONS.length];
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
    } else if ((event.key === "ArrowLeft" || event.key === "ArrowRight") && aiEntry && settings.aiEnabled) {
      event.preventDefault();
      stepAiLanguage(event.key === "ArrowLeft" ? -1 : 1);
    } else if (event.key === "Enter") {
      event.preventDefault();
      const action = ACTIONS[panel.selectedActionIndex];
      if (action && selected) void runAction(action.id, selected);
      else if (aiEntry && selected) requestAiAction(aiEntry, selected);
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
        {aiMode ? (
          <Sparkles size={16} className="palette__search-icon palette__accent" />
        ) : (
          <Search size={16} className="palette__search-icon" />
        )}
        {aiMode && (
          <span className="palette__ai-badge" data-testid="ai-badge">
            @ai
            <button type="button" onClick={leaveAiMode} aria-label={t("ai.leave")}>
              <X size={12} />
            </button>
          </span>
        )}
        <input
          ref={inputRef}
          className="palette__input"
          value={aiMode ? aiDescription : inputText}
          placeholder={aiMode ? t("ai.placeholder") : t("search.placeholder")}
          onChange={(event) => onInputChange(event.target.value)}
          onKeyDown={onInputKeyDown}
          onPaste={onInputPaste}
          spellCheck={false}
          autoComplete="off"
          aria-label={t("search.placeholder")}
          data-testid="palette-input"
        />
        {(aiMode ? aiDescription : inputText) !== "" && (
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

      {atMenuOpen && !aiMode && (
        <div className="palette__at-menu" role="listbox" data-testid="at-menu">
          <div
            role="option"
            aria-selected="true"
            className="palette__at-entry palette__at-entry--selected"
            onMouseDown={(event) => event.preventDefault()}
            onClick={enterAiMode}
          >
            <code>@ai</code>
            <span>{t("atMenu.generate")}</span>
          </div>
          <div className="palette__at-footer">
            <kbd>↑↓</kbd>
            {t("atMenu.navigate")}
            {" · "}
            <kbd>↵</kbd>
            {t("atMenu.select")}
            {" · "}
            <kbd>Esc</kbd>
            {t("atMenu.cancel")}
          </div>
        </div>
      )}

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

      <div
        className="palette__list"
        ref={setList}
        key={refreshCounter}
        role="listbox"
        data-testid="palette-list"
      >
        {aiMode ? (
          <AiGenerateView
            loading={aiGenerate.loading}
            error={aiGenerate.error}
            result={aiGenerate.result}
            onRetry={generate}
            onCopy={() => void copyAiResult()}
            onSave={() => void saveAiResult()}
          />
        ) : count === 0 ? (
          <div className="palette__empty">
            <p>{t("empty.title")}</p>
            <p className="palette__muted">{t("empty.hint")}</p>
          </div>
        ) : (
          <>
            {/* The rows above and below the drawn ones; padding of the list itself would stretch it. */}
            <div role="presentation" style={{ height: rowWindow.padTop }} />
            {visible.slice(rowWindow.start, rowWindow.end).map((snippet, offset) => {
              const index = rowWindow.start + offset;
              return (
                <div
                  key={snippet.id}
                  {...{ [WINDOW_KEY_ATTRIBUTE]: snippet.id }}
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
              );
            })}
            <div role="presentation" style={{ height: rowWindow.padBottom }} />
          </>
        )}
      </div>

      {selected && !aiMode && (
        <div className="palette__details">
          {variables.length > 0 && (
            <div className="palette__variables" data-testid="variable-bar">
              {editing.active && currentVariable ? (
                <>
                  <span>
                    {t("variables.editing")} <strong>{currentVariable.name}</strong> ({editing.index + 1}/{variables.length})
                  </span>
                  <span className="palette__variable-value" data-testid="variable-value">
                    {editing.values[currentVariable.name] ?? ""}
                  </span>
                  {editing.unfilled === currentVariable.name ? (
                    <span className="palette__variable-unfilled" role="alert" data-testid="variable-unfilled">
                      {t("variables.unfilled", { name: currentVariable.name })}
                    </span>
                  ) : (
                    currentVariable.description && <span className="palette__muted">{currentVariable.description}</span>
                  )}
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
          {aiMode ? (
            <>
              <Hint keys="↵" label={aiGenerate.result ? t("footer.copy") : t("footer.generate")} />
              {aiGenerate.result && <Hint keys={modifierLabel("⌘S")} label={t("footer.save")} />}
              <Hint keys="Esc" label={t("footer.back")} />
            </>
          ) : editing.active ? (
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
              <Hint keys="@" label={t("footer.ai")} accent />
            </>
          )}
        </div>
        <span className="palette__count" data-testid="palette-count">
          {aiMode ? t("footer.aiMode") : t("footer.count", { count })}
        </span>
      </footer>

      {isActionPanelOpen && !aiMode && (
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
              {AI_ENTRIES.map((id, offset) => {
                const isSelected = ACTIONS.length + offset === selectedActionIndex;
                const enabled = settings.aiEnabled;
                return (
                  <li key={id} className="palette__action-group">
                    <div
                      role="menuitem"
                      aria-disabled={!enabled}
                      data-action={id}
                      className={`palette__action${enabled ? "" : " palette__action--disabled"}${
                        isSelected ? " palette__action--selected" : ""
                      }`}
                      onClick={() => enabled && selected && requestAiAction(id, selected)}
                    >
                      <Sparkles size={14} />
                      <span>{t(`actions.${id}`)}</span>
                    </div>
                    {isSelected && enabled && (
                      <div className="palette__languages" data-testid="ai-language-row">
                        <span>{t("ai.language")}</span>
                        {PANEL_LANGUAGES.map((language, index) => (
                          <button
                            key={language.value}
                            type="button"
                            title={language.nativeLabel}
                            aria-pressed={language.value === aiLanguage}
                            onClick={() => chooseAiLanguage(language.value)}
                          >
                            {PANEL_LANGUAGE_BUTTONS[index]}
                          </button>
                        ))}
                      </div>
                    )}
                  </li>
                );
              })}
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

      <AiDataDisclosureDialog
        key={disclosure ? `${disclosure.type}:${disclosure.data}` : "closed"}
        open={disclosure !== null}
        type={disclosure?.type ?? "generate"}
        data={disclosure?.data ?? ""}
        provider={settings.aiProvider}
        findings={disclosure?.findings}
        onConfirm={onDisclosureConfirm}
        onCancel={onDisclosureCancel}
      />

      <AiResultDialog
        open={aiDialog !== null}
        mode={aiDialog?.mode ?? "explain"}
        loading={aiDialog?.loading ?? false}
        error={aiDialog?.error ?? null}
        command={aiDialog?.command ?? ""}
        explainResult={aiDialog?.explain}
        optimizeResult={aiDialog?.optimize}
        onClose={() => {
          aiRequest.current += 1;
          setAiDialog(null);
          focusInput([]);
        }}
        onCopy={(text) => clipboard.writeText(text)}
        onReplace={(optimized) => void replaceWithOptimized(optimized)}
      />

      <ToastStack />
    </div>
  );
}

function Hint({ keys, label, accent = false }: { keys: string; label: string; accent?: boolean }) {
  return (
    <span className={`palette__hint${accent ? " palette__hint--accent" : ""}`}>
      <kbd>{keys}</kbd> {label}
    </span>
  );
}
