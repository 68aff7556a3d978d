// The palette's AI mode body: the empty state, "thinking", the error with Retry, or the generated
// command with its explanation.
import { AlertCircle, Copy, Save, Sparkles } from "lucide-react";
import { useTranslation } from "react-i18next";
import { ThinkingDots } from "../ai/AiResultDialog";
import type { GenerateResult } from "../ai/aiAssistant";

export interface AiGenerateViewProps {
  loading: boolean;
  error: string | null;
  result: GenerateResult | null;
  onRetry: () => void;
  onCopy: () => void;
  onSave: () => void;
}

export function AiGenerateView({ loading, error, result, onRetry, onCopy, onSave }: AiGenerateViewProps) {
  const { t } = useTranslation("palette");
  if (loading) {
    return (
      <div className="palette__ai palette__ai--center" data-testid="ai-thinking">
        <ThinkingDots />
        <p>{t("ai.thinking")}</p>
      </div>
    );
  }
  if (error) {
    return (
      <div className="palette__ai palette__ai--center" data-testid="ai-error">
        <AlertCircle size={20} className="palette__ai-error-icon" />
        <p className="palette__ai-error-title">{t("ai.failed")}</p>
        <p className="palette__muted">{error}</p>
        <button type="button" className="palette-button" onClick={onRetry}>
          {t("ai.retry")}
        </button>
      </div>
    );
  }
  if (result) {
    return (
      <div className="palette__ai" data-testid="ai-result">
        <div className="palette__ai-heading">
          <span>{t("ai.generated")}</span>
          <button type="button" className="palette-icon-button" title={t("ai.copy")} aria-label={t("ai.copy")} onClick={onCopy}>
            <Copy size={14} />
          </button>
          <button type="button" className="palette-icon-button" title={t("ai.save")} aria-label={t("ai.save")} onClick={onSave}>
            <Save size={14} />
          </button>
        </div>
        <pre className="palette__preview" data-testid="ai-command">
          {result.command}
        </pre>
        {result.explanation && (
          <>
            <div className="palette__ai-heading">{t("ai.explanation")}</div>
            <p className="palette__ai-explanation">{result.explanation}</p>
          </>
        )}
      </div>
    );
  }
  return (
    <div className="palette__ai palette__ai--center" data-testid="ai-empty">
      <Sparkles size={24} className="palette__accent" />
      <p>{t("ai.emptyTitle")}</p>
      <p className="palette__muted">{t("ai.emptyExample")}</p>
    </div>
  );
}
