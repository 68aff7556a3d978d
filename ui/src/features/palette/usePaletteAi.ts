// The palette's AI assistant: the "@" menu, the "@ai" generation mode, Explain / Optimize on a
// snippet with the panel's answer language, and the data disclosure asked before a request.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../app/toastStore";
import { emit, isDesktopShell } from "../../lib/bridge";
import { clipboard } from "../../lib/host";
import { snippetsApi, windowsApi } from "../../lib/api";
import type { Settings } from "../../lib/api";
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
import { getExplainLanguage, languageLabel, setExplainLanguage } from "../ai/aiLanguages";
import { PANEL_LANGUAGES, type AiEntry } from "./paletteActions";
import { usePaletteStore } from "./paletteStore";
import { emptyQuery, hidePalette, logFailure } from "./paletteWindow";
import type { DetectedSecret } from "./secretScanner";
import type { SnippetWithTags } from "./types";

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

export interface AiGenerateState {
  loading: boolean;
  error: string | null;
  result: GenerateResult | null;
}

export interface AiDialogState {
  mode: AiEntry;
  loading: boolean;
  error: string | null;
  command: string;
  snippetId: string;
  explain: ExplainResult | null;
  optimize: OptimizeResult | null;
}

export interface DisclosureState {
  type: AiRequestType;
  data: string;
  findings: DetectedSecret[];
  run: () => void;
}

const NO_GENERATION: AiGenerateState = { loading: false, error: null, result: null };

interface PaletteAiOptions {
  settings: Settings;
  inputRef: RefObject<HTMLInputElement | null>;
  /** Focuses the input now and again after each delay. */
  focusInput: (delays: number[]) => void;
  /** Empties the search input and the store's query (leaving "@ai" mode starts a fresh search). */
  emptySearch: () => void;
  /** Closes the page's own questions (risk, delete) when a result is used. */
  closeQuestions: () => void;
}

export function usePaletteAi({ settings, inputRef, focusInput, emptySearch, closeQuestions }: PaletteAiOptions) {
  const { t } = useTranslation("palette");
  const { t: tc } = useTranslation("common");
  const store = usePaletteStore.getState;
  const isActionPanelOpen = usePaletteStore((s) => s.isActionPanelOpen);

  const [aiMode, setAiMode] = useState(false);
  const [atMenuOpen, setAtMenuOpen] = useState(false);
  const [description, setDescription] = useState("");
  const [generation, setGeneration] = useState<AiGenerateState>(NO_GENERATION);
  const [dialog, setDialog] = useState<AiDialogState | null>(null);
  const [disclosure, setDisclosure] = useState<DisclosureState | null>(null);
  const [language, setLanguage] = useState(getExplainLanguage);
  // Each AI request takes a number; an answer to an older request is dropped.
  const request = useRef(0);

  // Drops every mode, dialog and pending answer: a palette hidden with one open would show it again.
  const reset = useCallback(() => {
    setDisclosure(null);
    setDialog(null);
    setAtMenuOpen(false);
    setAiMode(false);
    setDescription("");
    setGeneration(NO_GENERATION);
    request.current += 1;
  }, []);

  // The explanation language may have changed elsewhere (the settings store writes it): the panel
  // starts from the stored value each time it opens.
  useEffect(() => {
    if (isActionPanelOpen) setLanguage(getExplainLanguage());
  }, [isActionPanelOpen]);

  function enterAiMode() {
    store().closeActionPanel();
    setAtMenuOpen(false);
    setDescription("");
    setGeneration(NO_GENERATION);
    setAiMode(true);
    inputRef.current?.focus();
  }

  function leaveAiMode() {
    request.current += 1;
    setAiMode(false);
    setDescription("");
    setGeneration(NO_GENERATION);
    emptySearch();
    inputRef.current?.focus();
  }

  // Escape on an answer (or an error) goes back to the description.
  function dropGeneration() {
    request.current += 1;
    setGeneration(NO_GENERATION);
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

  function confirmDisclosure(dontShowAgain: boolean) {
    const pending = disclosure;
    setDisclosure(null);
    if (!pending) return;
    rememberDisclosureChoice(dontShowAgain);
    pending.run();
  }

  function cancelDisclosure() {
    setDisclosure(null);
    focusInput([]);
  }

  function generate() {
    const text = description.trim();
    if (text === "") return;
    if (!settings.aiEnabled) {
      toast.error(tc("errors.ai.disabled"));
      return;
    }
    withDisclosure("generate", text, () => {
      const number = ++request.current;
      setGeneration({ loading: true, error: null, result: null });
      void generateCommand({ description: text, language: languageLabel(settings.aiLanguage) }).then(({ data, error }) => {
        if (number === request.current) setGeneration({ loading: false, error, result: data });
      });
    });
  }

  function requestAction(mode: AiEntry, snippet: SnippetWithTags) {
    if (!settings.aiEnabled) {
      toast.error(tc("errors.ai.disabled"));
      return;
    }
    const command = snippet.command;
    const answerLanguage = languageLabel(language);
    withDisclosure(mode, command, () => {
      store().closeActionPanel();
      const number = ++request.current;
      setDialog({ mode, loading: true, error: null, command, snippetId: snippet.id, explain: null, optimize: null });
      const finish = (patch: Partial<AiDialogState>) => {
        if (number !== request.current) return;
        setDialog((open) => (open ? { ...open, loading: false, ...patch } : open));
      };
      if (mode === "explain") {
        void explainCommand({ command, language: answerLanguage }).then(({ data, error }) => finish({ error, explain: data }));
      } else {
        void optimizeCommand({ command, language: answerLanguage }).then(({ data, error }) => finish({ error, optimize: data }));
      }
    });
  }

  function chooseLanguage(value: string) {
    setLanguage(value);
    setExplainLanguage(value);
  }

  function stepLanguage(step: number) {
    const index = PANEL_LANGUAGES.findIndex((entry) => entry.value === language);
    const count = PANEL_LANGUAGES.length;
    const next = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
    chooseLanguage(PANEL_LANGUAGES[next]?.value ?? "en");
  }

  async function replaceWithOptimized(optimized: string) {
    const open = dialog;
    if (!open) return;
    try {
      if (isDesktopShell()) await snippetsApi.update(open.snippetId, { command: optimized });
      await store().loadInitialData();
      emit("snippets-changed").catch(logFailure("Failed to emit snippets-changed event:"));
      setDialog(null);
    } catch (error) {
      console.error("Failed to replace the command:", error);
    }
  }

  async function copyResult() {
    const result = generation.result;
    if (!result) return;
    try {
      await clipboard.writeText(result.command);
      if (isDesktopShell()) windowsApi.showToast(t("toast.copied"), "success").catch(logFailure("Failed to show toast:"));
      await hidePalette();
      emptyQuery();
      closeQuestions();
      reset();
    } catch (error) {
      console.error("Failed to copy AI result:", error);
    }
  }

  async function saveResult() {
    const result = generation.result;
    if (!result) return;
    try {
      if (!result.explanation) throw new Error("the result has no explanation");
      await snippetsApi.create({ title: aiResultTitle(result.explanation), command: result.command, notes: result.explanation });
      await hidePalette();
      emptyQuery();
      closeQuestions();
      reset();
    } catch (error) {
      console.error("Failed to save AI result:", error);
    }
  }

  /** A key pressed in the input in "@ai" mode: Return generates (then copies), Command-S saves,
   * Escape drops the answer (then leaves), Backspace on an empty description leaves. */
  function keyDown(event: ReactKeyboardEvent) {
    const mod = event.metaKey || event.ctrlKey;
    if (event.key === "Enter") {
      event.preventDefault();
      if (generation.result) void copyResult();
      else if (!generation.loading) generate();
    } else if (event.key === "Escape") {
      event.preventDefault();
      if (generation.result || generation.error) dropGeneration();
      else leaveAiMode();
    } else if (mod && event.key.toLowerCase() === "s") {
      event.preventDefault();
      if (generation.result) void saveResult();
    } else if (event.key === "Backspace" && description === "") {
      event.preventDefault();
      leaveAiMode();
    }
  }

  function closeDialog() {
    request.current += 1;
    setDialog(null);
    focusInput([]);
  }

  return {
    aiMode,
    atMenuOpen,
    setAtMenuOpen,
    description,
    setDescription,
    generation,
    dialog,
    disclosure,
    language,
    reset,
    enterAiMode,
    leaveAiMode,
    dropGeneration,
    confirmDisclosure,
    cancelDisclosure,
    generate,
    requestAction,
    chooseLanguage,
    stepLanguage,
    replaceWithOptimized,
    copyResult,
    saveResult,
    keyDown,
    closeDialog,
  };
}
