// Shows the answer of an explain or optimise request: the command sent, then the loading state,
// the error, or the result. Clicking outside the dialog closes it.
import { BookOpen, Check, Copy, X, Zap } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ExplainResult, OptimizeResult } from "./aiAssistant";
import "./ai.css";

export const COPIED_MS = 2000;

/** Three bouncing dots: an AI request is under way. */
export function ThinkingDots() {
  return (
    <span className="ai-dots" aria-hidden="true">
      <span />
      <span />
      <span />
    </span>
  );
}

export interface AiResultDialogProps {
  open: boolean;
  mode: "explain" | "optimize";
  loading: boolean;
  error: string | null;
  command: string;
  explainResult?: ExplainResult | null;
  optimizeResult?: OptimizeResult | null;
  onClose: () => void;
  onCopy?: (text: string) => void | Promise<void>;
  onReplace?: (optimizedCommand: string) => void;
  onSaveToNotes?: (result: ExplainResult) => void;
}

export function AiResultDialog(props: AiResultDialogProps) {
  const { open, mode, loading, error, command, explainResult, optimizeResult, onClose, onCopy, onReplace, onSaveToNotes } =
    props;
  const { t } = useTranslation("common");
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);
  if (!open) return null;

  const explain = mode === "explain";
  const settled = !loading && !error;

  async function copyOptimized(text: string) {
    try {
      await onCopy?.(text);
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (failure) {
      console.error("Failed to copy:", failure);
    }
  }

  return (
    <div className="ai-dialog-layer" onClick={onClose} data-testid="ai-result-dialog">
      <div className="ai-dialog" role="dialog" aria-modal="true" onClick={(event) => event.stopPropagation()}>
        <header className="ai-dialog__header">
          {explain ? <BookOpen size={18} /> : <Zap size={18} />}
          <h2>{explain ? t("aiResult.explainTitle") : t("aiResult.optimizeTitle")}</h2>
          <button type="button" className="ai-icon-button" onClick={onClose} aria-label={t("actions.close")}>
            <X size={16} />
          </button>
        </header>
        <div className="ai-dialog__body">
          <section className="ai-dialog__section">
            <h3>{t("aiResult.originalCommand")}</h3>
            <pre className="ai-dialog__code">{command}</pre>
          </section>
          {loading && (
            <div className="ai-loading" data-testid="ai-result-loading">
              <ThinkingDots />
              {explain ? t("aiResult.analyzing") : t("aiResult.optimizing")}
            </div>
          )}
          {!loading && error && (
            <section className="ai-dialog__section ai-dialog__error" data-testid="ai-result-error">
              <h3>{t("aiResult.failed")}</h3>
              <p>{error}</p>
            </section>
          )}
          {settled && explain && explainResult && (
            <>
              <section className="ai-dialog__section">
                <h3>{t("aiResult.explanation")}</h3>
                <p data-testid="ai-explanation">{explainResult.explanation}</p>
              </section>
              {Array.isArray(explainResult.breakdown) && explainResult.breakdown.length > 0 && (
                <section className="ai-dialog__section">
                  <h3>{t("aiResult.breakdown")}</h3>
                  <div className="ai-dialog__breakdown" data-testid="ai-breakdown">
                    {explainResult.breakdown.map((item, index) => (
                      <div key={index} className="ai-dialog__part">
                        <code>{item.part}</code>
                        <p>{item.meaning}</p>
                      </div>
                    ))}
                  </div>
                </section>
              )}
            </>
          )}
          {settled && !explain && optimizeResult && (
            <>
              <section className="ai-dialog__section">
                <h3>
                  {t("aiResult.optimizedCommand")}
                  <button
                    type="button"
                    className="ai-button ai-button--small"
                    onClick={() => void copyOptimized(optimizeResult.optimizedCommand)}
                    data-testid="ai-copy-optimized"
                  >
                    {copied ? <Check size={12} /> : <Copy size={12} />} {copied ? t("aiResult.copied") : t("aiResult.copy")}
                  </button>
                </h3>
                <pre className="ai-dialog__code" data-testid="ai-optimized-command">
                  {optimizeResult.optimizedCommand}
                </pre>
              </section>
              {optimizeResult.explanation && (
                <section className="ai-dialog__section">
                  <h3>{t("aiResult.notes")}</h3>
                  <p>{optimizeResult.explanation}</p>
                </section>
              )}
              {Array.isArray(optimizeResult.changes) && optimizeResult.changes.length > 0 && (
                <section className="ai-dialog__section">
                  <h3>{t("aiResult.changes")}</h3>
                  <ul className="ai-dialog__changes">
                    {optimizeResult.changes.map((change, index) => (
                      <li key={index}>{change}</li>
                    ))}
                  </ul>
                </section>
              )}
            </>
          )}
        </div>
        <footer className="ai-dialog__buttons">
          <button type="button" className="ai-button" onClick={onClose}>
            {t("actions.close")}
          </button>
          {explain && onSaveToNotes && settled && explainResult && (
            <button type="button" className="ai-button ai-button--primary" onClick={() => onSaveToNotes(explainResult)}>
              {t("aiResult.saveToNotes")}
            </button>
          )}
          {!explain && onReplace && settled && optimizeResult && (
            <button
              type="button"
              className="ai-button ai-button--primary"
              onClick={() => onReplace(optimizeResult.optimizedCommand)}
              data-testid="ai-replace"
            >
              {t("aiResult.replace")}
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}
