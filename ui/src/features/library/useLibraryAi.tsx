// The editor's Explain and Optimize: refused with the disabled text while AI is off, otherwise
// asked through the data disclosure (always when the command looks like it holds a secret), then
// sent. "Replace Original" and "Save to Notes" write the result into the selected snippet.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { AiDataDisclosureDialog } from "../ai/AiDataDisclosureDialog";
import { AiResultDialog } from "../ai/AiResultDialog";
import { explainCommand, optimizeCommand, rememberDisclosureChoice, type ExplainResult, type OptimizeResult } from "../ai/aiAssistant";
import { disclosureFor } from "../ai/aiDisclosure";
import { languageLabel } from "../ai/aiLanguages";
import { SaveToNotesDialog } from "../ai/SaveToNotesDialog";
import type { DetectedSecret } from "../palette/secretScanner";
import { useSettingsStore } from "../settings/settingsStore";
import { toast } from "../../app/toastStore";
import { clipboard } from "../../lib/host";
import { appendNotes, notesFromExplanation } from "./libraryModel";

type Mode = "explain" | "optimize";

interface ResultState {
  mode: Mode;
  command: string;
  loading: boolean;
  error: string | null;
  explain: ExplainResult | null;
  optimize: OptimizeResult | null;
}

interface PendingDisclosure {
  mode: Mode;
  command: string;
  findings: DetectedSecret[];
  run: () => void;
}

export interface LibraryAiHandlers {
  /** The notes stored with the snippet the editor shows now. */
  currentNotes: () => string;
  /** Stores a change of the selected snippet; rejects with the core's text. */
  save: (change: { command?: string; notes?: string }) => Promise<void>;
}

export function useLibraryAi({ currentNotes, save }: LibraryAiHandlers) {
  const { t: tc } = useTranslation("common");
  const settings = useSettingsStore((state) => state.settings);
  const [result, setResult] = useState<ResultState | null>(null);
  const [disclosure, setDisclosure] = useState<PendingDisclosure | null>(null);
  const [notesChoice, setNotesChoice] = useState<string | null>(null);
  const request = useRef(0);

  function ask(mode: Mode, command: string, language: string) {
    request.current += 1;
    if (!settings.aiEnabled) {
      setResult({ mode, command, loading: false, error: tc("errors.ai.disabled"), explain: null, optimize: null });
      return;
    }
    const send = () => {
      const id = ++request.current;
      setResult({ mode, command, loading: true, error: null, explain: null, optimize: null });
      const input = { command, language: languageLabel(language) };
      const finish = (patch: Partial<ResultState>) => {
        if (id === request.current) setResult((state) => (state ? { ...state, loading: false, ...patch } : state));
      };
      if (mode === "explain") void explainCommand(input).then(({ data, error }) => finish({ error, explain: data }));
      else void optimizeCommand(input).then(({ data, error }) => finish({ error, optimize: data }));
    };
    const { ask: needsDisclosure, findings } = disclosureFor(command, settings.aiShowDataDisclosure);
    if (needsDisclosure) setDisclosure({ mode, command, findings, run: send });
    else send();
  }

  function confirmDisclosure(dontShowAgain: boolean) {
    const pending = disclosure;
    setDisclosure(null);
    if (!pending) return;
    rememberDisclosureChoice(dontShowAgain);
    pending.run();
  }

  function close() {
    request.current += 1;
    setResult(null);
    setNotesChoice(null);
  }

  async function store(change: { command?: string; notes?: string }) {
    try {
      await save(change);
      close();
    } catch (error) {
      console.error("Failed to save snippet:", error);
      toast.error(typeof error === "string" ? error : String(error));
    }
  }

  function saveToNotes(explanation: ExplainResult) {
    const notes = notesFromExplanation(explanation);
    if (currentNotes().trim() !== "") setNotesChoice(notes);
    else void store({ notes });
  }

  const dialogs = (
    <>
      <AiDataDisclosureDialog
        key={disclosure ? `${disclosure.mode}:${disclosure.command}` : "closed"}
        open={disclosure !== null}
        type={disclosure?.mode ?? "explain"}
        data={disclosure?.command ?? ""}
        provider={settings.aiProvider}
        findings={disclosure?.findings}
        onConfirm={confirmDisclosure}
        onCancel={() => setDisclosure(null)}
      />
      <AiResultDialog
        open={result !== null}
        mode={result?.mode ?? "explain"}
        loading={result?.loading ?? false}
        error={result?.error ?? null}
        command={result?.command ?? ""}
        explainResult={result?.explain ?? null}
        optimizeResult={result?.optimize ?? null}
        onClose={close}
        onCopy={(text) => clipboard.writeText(text)}
        onReplace={(optimized) => void store({ command: optimized })}
        onSaveToNotes={saveToNotes}
      />
      <SaveToNotesDialog
        open={notesChoice !== null}
        currentNotes={currentNotes()}
        onAppend={() => notesChoice !== null && void store({ notes: appendNotes(currentNotes(), notesChoice) })}
        onReplace={() => notesChoice !== null && void store({ notes: notesChoice })}
        onCancel={() => setNotesChoice(null)}
      />
    </>
  );

  return { ask, dialogs };
}
