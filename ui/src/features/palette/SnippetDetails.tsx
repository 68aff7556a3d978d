// Under the palette's list: the selected snippet's variable bar, its command with the variables'
// values in place (the one being edited marked), and the risk line.
import { AlertTriangle, Info } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { RiskRule } from "./riskRules";
import type { SnippetVariable, SnippetWithTags } from "./types";

export interface VariableEditing {
  active: boolean;
  index: number;
  values: Record<string, string>;
  /** Set when Return was refused because this variable had no value; cleared by the next edit. */
  unfilled?: string;
}

const PLACEHOLDER_SPLIT = /(\$\{[A-Za-z_][A-Za-z0-9_]*\})/;

interface SnippetDetailsProps {
  snippet: SnippetWithTags;
  variables: SnippetVariable[];
  editing: VariableEditing;
  risk: RiskRule | null;
}

export function SnippetDetails({ snippet, variables, editing, risk }: SnippetDetailsProps) {
  const { t } = useTranslation("palette");
  const currentVariable = editing.active ? variables[editing.index] : undefined;
  return (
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
          ? snippet.command.split(PLACEHOLDER_SPLIT).map((part, index) => {
              const name = /^\$\{(.+)\}$/.exec(part)?.[1];
              if (name === undefined) return part;
              const value = Object.prototype.hasOwnProperty.call(editing.values, name) ? editing.values[name] : part;
              return name === currentVariable?.name ? <mark key={index}>{value}</mark> : <span key={index}>{value}</span>;
            })
          : snippet.command}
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
  );
}
