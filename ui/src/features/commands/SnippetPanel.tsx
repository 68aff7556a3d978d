// The "Commands" side panel: find a library snippet and run it in the terminal, fill its
// variables first, ask the AI assistant to write, explain or optimize a command, and turn
// frequent shell-history lines into snippets. Every run is checked for risk first.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useWindowedRows, WINDOW_KEY_ATTRIBUTE } from "../../components/windowedRows";
import { useTranslation } from "react-i18next";
import { ChevronDown, ChevronRight, Loader2, Play, Search, Sparkles, X } from "lucide-react";
import { toast } from "../../app/toastStore";
import { errorText, isDesktopShell, listen } from "../../lib/bridge";
import { shellHistoryApi } from "../../lib/api/library";
import { clipboard } from "../../lib/host";
import { AiDataDisclosureDialog } from "../ai/AiDataDisclosureDialog";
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
import { getExplainLanguage, languageLabel } from "../ai/aiLanguages";
import { loadLibraryOnce, readSnippet, reloadLibrary, reloadOnce, useSnippetsStore, type SnippetRow } from "../library/snippetsStore";
import { RiskWarningDialog } from "../palette/RiskWarningDialog";
import { detectRisk, needsRiskConfirmation, type RiskRule } from "../palette/riskRules";
import type { SnippetWithTags } from "../palette/types";
import { fillVariables, hasVariables, initialVariableValues } from "../palette/variables";
import { useSettingsStore } from "../settings/settingsStore";
import { runInTerminal } from "../terminal/terminalWrites";
import { shortTitle } from "../files/filesModel";
import { aiDescription, formVariables, generatedTitle, isAiTrigger, searchSnippets, toSuggestions, type ShellSuggestion } from "./commandsModel";
import "../palette/palette.css";
import "./commands.css";

type RowAiKind = "explain" | "optimize";

/** A row's height before it is drawn: title and command (an opened form or answer makes it taller). */
const ROW_ESTIMATE = 50;

interface RowAi {
  snippetId: string;
  type: RowAiKind;
  loading: boolean;
  error: string | null;
  explain: ExplainResult | null;
  optimize: OptimizeResult | null;
}

interface PendingDisclosure {
  type: AiRequestType;
  data: string;
  findings: ReturnType<typeof disclosureFor>["findings"];
  send: () => void;
}

interface RowLabels {
  clickToFill: string;
  clickToRun: string;
  explain: string;
  optimize: string;
}

interface CommandsRowProps {
  snippet: SnippetRow;
  /** Its variable form is open. */
  formOpen: boolean;
  onClick: (snippet: SnippetRow) => void;
  onAsk: (snippet: SnippetRow, type: RowAiKind) => void;
  labels: RowLabels;
  /** The row's variable form or AI answer, when it has one (never both). */
  extra: ReactNode;
}

/** One snippet of the list: drawn again only when it, its form or its answer changes. */
const CommandsRow = memo(function CommandsRow({ snippet, formOpen, onClick, onAsk, labels, extra }: CommandsRowProps) {
  const variable = hasVariables(snippet.command);
  return (
    <li className="commands-row" {...{ [WINDOW_KEY_ATTRIBUTE]: snippet.id }}>
      <div
        role="button"
        tabIndex={0}
        className="commands-row__main"
        title={variable ? labels.clickToFill : labels.clickToRun}
        onClick={() => onClick(snippet)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && event.target === event.currentTarget) onClick(snippet);
        }}
      >
        <span className="commands-row__title">
          {variable && (formOpen ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />)}
          <span>{snippet.title}</span>
        </span>
        <code className="commands-row__command">$ {snippet.command}</code>
      </div>
      <span className="commands-row__buttons">
        <button type="button" onClick={() => onAsk(snippet, "explain")}>
          {labels.explain}
        </button>
        <button type="button" onClick={() => onAsk(snippet, "optimize")}>
          {labels.optimize}
        </button>
      </span>
      {extra}
    </li>
  );
});

/** Runs `work` once the page has drawn and is idle; answers a function that calls it off. */
function whenIdle(work: () => void): () => void {
  let idle = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const frame = requestAnimationFrame(() => {
    if (typeof requestIdleCallback === "function") idle = requestIdleCallback(work, { timeout: 2000 });
    else timer = setTimeout(work, 100);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (idle !== 0) cancelIdleCallback(idle);
    if (timer !== null) clearTimeout(timer);
  };
}

export function SnippetPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation("terminal");
  const { t: tc } = useTranslation("common");
  const snippets = useSnippetsStore((state) => state.snippets);
  const libraryError = useSnippetsStore((state) => state.error);
  const settings = useSettingsStore((state) => state.settings);

  const [search, setSearch] = useState("");
  const [aiMode, setAiMode] = useState(false);
  const [description, setDescription] = useState("");
  const [aiLoading, setAiLoading] = useState(false);
  const [aiResult, setAiResult] = useState<GenerateResult | null>(null);
  const [aiError, setAiError] = useState<string | null>(null);
  const [formFor, setFormFor] = useState<string | null>(null);
  // The full record of the snippet whose form is open (its variables): the list holds rows only.
  const [formRecord, setFormRecord] = useState<SnippetWithTags | null>(null);
  const [values, setValues] = useState<Record<string, string>>({});
  const [rowAi, setRowAi] = useState<RowAi | null>(null);
  const [copied, setCopied] = useState(false);
  const [suggestions, setSuggestions] = useState<ShellSuggestion[]>([]);
  const [analyzing, setAnalyzing] = useState(false);
  const [showSuggestions, setShowSuggestions] = useState(false);
  const [risk, setRisk] = useState<{ rule: RiskRule; command: string } | null>(null);
  const [disclosure, setDisclosure] = useState<PendingDisclosure | null>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const aiField = useRef<HTMLInputElement>(null);
  const rowRequest = useRef(0);
  const generateRequest = useRef(0);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // The whole library, once the first screen is drawn and the page is idle: the start of the
  // workspace does not wait for it at all.
  useEffect(() => {
    const cancel = whenIdle(() => {
      loadLibraryOnce().catch((error: unknown) => console.error("Failed to load library:", error));
    });
    return () => {
      cancel();
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, []);

  // A snippet made, changed or deleted in another window (the palette, the library) shows here too.
  useEffect(() => {
    if (!isDesktopShell()) return;
    let gone = false;
    let unlisten: (() => void) | undefined;
    void listen("snippets-changed", () => {
      void reloadOnce(() => reloadLibrary().catch((error: unknown) => console.error("Failed to load library:", error)));
    }).then((stop) => {
      if (gone) stop();
      else unlisten = stop;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    if (aiMode) aiField.current?.focus();
  }, [aiMode]);

  const language = () => languageLabel(getExplainLanguage());

  /** Runs after the risk check: critical and high ask first, and nothing is written before yes. */
  const run = (command: string) => {
    const rule = detectRisk(command);
    if (rule && needsRiskConfirmation(rule.level)) {
      setRisk({ rule, command });
      return;
    }
    write(command);
  };
  const write = (command: string) => {
    runInTerminal(`${command}\n`).catch((error: unknown) => toast.error(errorText(error)));
  };

  /** Sends after the data disclosure (always asked when the text looks like it holds a secret). */
  const throughDisclosure = (type: AiRequestType, data: string, send: () => void) => {
    const { ask, findings } = disclosureFor(data, settings.aiShowDataDisclosure);
    if (ask) setDisclosure({ type, data, findings, send });
    else send();
  };

  const onSearchChange = (text: string) => {
    const described = aiDescription(text);
    if (described === null) {
      setSearch(text);
      return;
    }
    enterAiMode(described);
  };

  const enterAiMode = (described: string) => {
    setAiMode(true);
    setDescription(described);
    setSearch("");
    setAiResult(null);
    setAiError(null);
  };

  const leaveAiMode = (refocus: boolean) => {
    generateRequest.current += 1;
    setAiMode(false);
    setDescription("");
    setAiResult(null);
    setAiError(null);
    setAiLoading(false);
    if (refocus) setTimeout(() => searchField.current?.focus(), 0);
  };

  const generate = () => {
    if (!description.trim()) return;
    if (!settings.aiEnabled) {
      setAiResult(null);
      setAiError(tc("errors.ai.disabled"));
      return;
    }
    const text = description;
    throughDisclosure("generate", text, () => {
      const id = ++generateRequest.current;
      setAiLoading(true);
      setAiError(null);
      setAiResult(null);
      void generateCommand({ description: text, language: language() }).then(({ data, error }) => {
        if (id !== generateRequest.current) return;
        setAiLoading(false);
        setAiError(error);
        setAiResult(data);
      });
    });
  };

  const askRow = (snippet: SnippetRow, type: RowAiKind) => {
    if (rowAi && rowAi.snippetId === snippet.id && rowAi.type === type && !rowAi.loading) {
      rowRequest.current += 1;
      setRowAi(null);
      return;
    }
    rowRequest.current += 1;
    if (!settings.aiEnabled) {
      setRowAi({ snippetId: snippet.id, type, loading: false, error: tc("errors.ai.disabled"), explain: null, optimize: null });
      return;
    }
    throughDisclosure(type, snippet.command, () => {
      const id = ++rowRequest.current;
      setFormFor(null);
      setRowAi({ snippetId: snippet.id, type, loading: true, error: null, explain: null, optimize: null });
      const input = { command: snippet.command, language: language() };
      const finish = (patch: Partial<RowAi>) => {
        if (id === rowRequest.current) setRowAi((state) => (state ? { ...state, loading: false, ...patch } : state));
      };
      if (type === "explain") void explainCommand(input).then(({ data, error }) => finish({ error, explain: data }));
      else void optimizeCommand(input).then(({ data, error }) => finish({ error, optimize: data }));
    });
  };

  const formRequest = useRef(0);
  const clickRow = (snippet: SnippetRow) => {
    if (rowAi && rowAi.snippetId === snippet.id && !rowAi.loading) {
      rowRequest.current += 1;
      setRowAi(null);
      return;
    }
    if (hasVariables(snippet.command)) {
      const request = ++formRequest.current;
      if (formFor === snippet.id) {
        setFormFor(null);
        return;
      }
      setFormFor(snippet.id);
      setFormRecord(null);
      readSnippet(snippet.id).then(
        (record) => {
          if (request !== formRequest.current) return;
          setFormRecord(record);
          setValues(initialVariableValues(formVariables(record)));
        },
        (error: unknown) => {
          if (request !== formRequest.current) return;
          setFormFor(null);
          toast.error(errorText(error));
        },
      );
      return;
    }
    run(snippet.command);
  };

  const copy = async (text: string) => {
    try {
      await clipboard.writeText(text);
    } catch {
      await navigator.clipboard?.writeText(text).catch((error: unknown) => toast.error(errorText(error)));
    }
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), 1500);
  };

  const saveSnippet = (title: string, command: string) => {
    useSnippetsStore
      .getState()
      .createSnippet({ title, command, tagIds: [] })
      .then(() => toast.success(t("snippetPanel.saved")))
      .catch((error: unknown) => toast.error(errorText(error)));
  };

  const analyze = async () => {
    if (showSuggestions) {
      setShowSuggestions(false);
      return;
    }
    if (!isDesktopShell()) return;
    setAnalyzing(true);
    try {
      setSuggestions(toSuggestions(await shellHistoryApi.analyze()));
      setShowSuggestions(true);
    } catch (error) {
      console.error("Failed to analyze shell history:", error);
      toast.error(errorText(error));
    } finally {
      setAnalyzing(false);
    }
  };

  const shown = useMemo(() => searchSnippets(snippets, search), [snippets, search]);
  // The rows' handlers stay the same from one drawing to the next and call the latest ones, so a
  // scroll draws only the rows that come into the window.
  const rowHandlers = useRef({ clickRow, askRow });
  rowHandlers.current = { clickRow, askRow };
  const onRowClick = useCallback((snippet: SnippetRow) => rowHandlers.current.clickRow(snippet), []);
  const onRowAsk = useCallback((snippet: SnippetRow, type: RowAiKind) => rowHandlers.current.askRow(snippet, type), []);
  const rowLabels = useMemo(
    () => ({
      clickToFill: t("snippetPanel.clickToFill"),
      clickToRun: t("snippetPanel.clickToRun"),
      explain: t("snippetPanel.explain"),
      optimize: t("snippetPanel.optimize"),
    }),
    [t],
  );
  const rowWindow = useWindowedRows({ count: shown.length, keyOf: (index) => shown[index]?.id ?? "", estimate: ROW_ESTIMATE, rows: shown });

  const rowAiArea = (snippet: SnippetRow) => {
    if (!rowAi || rowAi.snippetId !== snippet.id) return null;
    return (
      <div className="commands-row__ai" data-testid="commands-row-ai">
        {rowAi.loading ? (
          <Loader2 size={16} className="spin" aria-label={t("snippetPanel.working")} />
        ) : rowAi.error ? (
          <div className="commands-error" role="alert">
            <span>{rowAi.error}</span>
            <button type="button" className="button" onClick={() => { setRowAi(null); askRow(snippet, rowAi.type); }}>
              {t("snippetPanel.retry")}
            </button>
          </div>
        ) : rowAi.type === "explain" && rowAi.explain ? (
          <div>
            <p>{rowAi.explain.explanation}</p>
            {(rowAi.explain.breakdown ?? []).map((entry, index) => (
              <p key={index} className="commands-breakdown">
                <code>{entry.part}</code> — {entry.meaning}
              </p>
            ))}
          </div>
        ) : rowAi.type === "optimize" && rowAi.optimize ? (
          <div>
            <pre className="commands-code">$ {rowAi.optimize.optimizedCommand}</pre>
            <ul>
              {(rowAi.optimize.changes ?? []).map((change, index) => (
                <li key={index}>{change}</li>
              ))}
            </ul>
            <button type="button" className="button button--primary" onClick={() => run(rowAi.optimize!.optimizedCommand)}>
              <Play size={14} aria-hidden /> {t("snippetPanel.runOptimized")}
            </button>
          </div>
        ) : null}
      </div>
    );
  };

  const variableForm = (row: SnippetRow) => {
    const snippet = formRecord;
    if (formFor !== row.id || snippet?.id !== row.id || (rowAi && rowAi.snippetId === row.id)) return null;
    return (
      <form
        className="commands-form"
        data-testid="commands-form"
        onSubmit={(event) => {
          event.preventDefault();
          const command = fillVariables(snippet.command, values);
          setFormFor(null);
          run(command);
        }}
      >
        {formVariables(snippet).map((variable) => (
          <label key={variable.name} className="commands-form__field">
            <span>{variable.name}</span>
            {variable.options.length > 0 ? (
              <select value={values[variable.name] ?? ""} onChange={(event) => setValues({ ...values, [variable.name]: event.target.value })}>
                {variable.options.map((option) => (
                  <option key={option} value={option}>
                    {option}
                  </option>
                ))}
              </select>
            ) : (
              <input
                type="text"
                value={values[variable.name] ?? ""}
                placeholder={variable.defaultValue || variable.name}
                onChange={(event) => setValues({ ...values, [variable.name]: event.target.value })}
              />
            )}
          </label>
        ))}
        <button type="submit" className="button button--primary">
          <Play size={14} aria-hidden /> {t("snippetPanel.run")}
        </button>
      </form>
    );
  };

  return (
    <section className="commands-panel" aria-label={t("snippetPanel.title")} data-testid="snippet-panel">
      <header className="side-panel__header">
        <h2>{t("snippetPanel.title")}</h2>
        <button type="button" className="icon-button" aria-label={t("snippetPanel.close")} title={t("snippetPanel.close")} onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
      </header>
      <div className="commands-search">
        {aiMode ? (
          <>
            <span className="commands-chip">
              @ai
              <button type="button" aria-label={t("snippetPanel.leaveAi")} onClick={() => leaveAiMode(false)}>
                <X size={12} aria-hidden />
              </button>
            </span>
            <Sparkles size={16} aria-hidden className="commands-search__icon" />
            <input
              ref={aiField}
              value={description}
              placeholder={t("snippetPanel.describePlaceholder")}
              aria-label={t("snippetPanel.describePlaceholder")}
              onChange={(event) => setDescription(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  generate();
                } else if (event.key === "Backspace" && description === "") {
                  event.preventDefault();
                  leaveAiMode(true);
                }
              }}
            />
          </>
        ) : (
          <>
            <Search size={16} aria-hidden className="commands-search__icon" />
            <input
              ref={searchField}
              value={search}
              placeholder={t("snippetPanel.searchPlaceholder")}
              aria-label={t("snippetPanel.searchPlaceholder")}
              onChange={(event) => onSearchChange(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && isAiTrigger(search)) {
                  event.preventDefault();
                  enterAiMode("");
                }
              }}
            />
          </>
        )}
      </div>
      <div className="commands-list" ref={rowWindow.scrollerRef}>
        {libraryError && !aiMode && (
          <p className="commands-error commands-error--library" role="alert">
            {libraryError}
          </p>
        )}
        {aiMode ? (
          <div className="commands-ai" data-testid="commands-ai">
            {aiLoading ? (
              <Loader2 size={16} className="spin" aria-label={t("snippetPanel.working")} />
            ) : aiError ? (
              <div className="commands-error" role="alert">
                <span>{aiError}</span>
                <button type="button" className="button" onClick={generate}>
                  {t("snippetPanel.retry")}
                </button>
              </div>
            ) : aiResult ? (
              <div>
                <h3>{t("snippetPanel.generated")}</h3>
                <pre className="commands-code">$ {aiResult.command}</pre>
                {aiResult.explanation && <p>{aiResult.explanation}</p>}
                <div className="commands-actions">
                  <button type="button" className="button button--primary" onClick={() => run(aiResult.command)}>
                    {t("snippetPanel.run")}
                  </button>
                  <button type="button" className="button" onClick={() => void copy(aiResult.command)}>
                    {copied ? t("snippetPanel.copied") : t("snippetPanel.copy")}
                  </button>
                  <button type="button" className="button" onClick={() => saveSnippet(generatedTitle(aiResult.explanation), aiResult.command)}>
                    {t("snippetPanel.save")}
                  </button>
                </div>
              </div>
            ) : (
              <p className="commands-hint">{t("snippetPanel.describeHint")}</p>
            )}
          </div>
        ) : shown.length === 0 ? (
          <p className="commands-hint">{t("snippetPanel.noSnippets")}</p>
        ) : (
          <ul role="list" style={{ paddingTop: rowWindow.padTop, paddingBottom: rowWindow.padBottom }}>
            {shown.slice(rowWindow.start, rowWindow.end).map((snippet) => (
              <CommandsRow
                key={snippet.id}
                snippet={snippet}
                formOpen={formFor === snippet.id}
                onClick={onRowClick}
                onAsk={onRowAsk}
                labels={rowLabels}
                extra={variableForm(snippet) ?? rowAiArea(snippet)}
              />
            ))}
          </ul>
        )}
      </div>
      <footer className="commands-history">
        <button type="button" className="button" disabled={analyzing} onClick={() => void analyze()}>
          {analyzing ? t("snippetPanel.analyzing") : showSuggestions ? t("snippetPanel.hideSuggestions") : t("snippetPanel.analyze")}
        </button>
        {showSuggestions && !analyzing && (
          <ul className="commands-suggestions" data-testid="commands-suggestions">
            {suggestions.length === 0 ? (
              <li className="commands-hint">{t("snippetPanel.noSuggestions")}</li>
            ) : (
              suggestions.map((suggestion) => (
                <li key={suggestion.command} className="commands-suggestion">
                  <code title={suggestion.command}>{suggestion.command}</code>
                  <span className="commands-suggestion__meta">
                    {suggestion.frequency}x{suggestion.hasPipe ? " | pipe" : ""}
                  </span>
                  <button type="button" onClick={() => saveSnippet(shortTitle(suggestion.command), suggestion.command)}>
                    {t("snippetPanel.saveAsSnippet")}
                  </button>
                </li>
              ))
            )}
          </ul>
        )}
      </footer>
      <RiskWarningDialog
        open={risk !== null}
        rule={risk?.rule ?? null}
        command={risk?.command ?? ""}
        onConfirm={() => {
          const pending = risk;
          setRisk(null);
          if (pending) write(pending.command);
        }}
        onCancel={() => setRisk(null)}
      />
      <AiDataDisclosureDialog
        key={disclosure ? `${disclosure.type}:${disclosure.data}` : "closed"}
        open={disclosure !== null}
        type={disclosure?.type ?? "explain"}
        data={disclosure?.data ?? ""}
        provider={settings.aiProvider}
        findings={disclosure?.findings}
        onConfirm={(dontShowAgain) => {
          const pending = disclosure;
          setDisclosure(null);
          rememberDisclosureChoice(dontShowAgain);
          pending?.send();
        }}
        onCancel={() => setDisclosure(null)}
      />
    </section>
  );
}
