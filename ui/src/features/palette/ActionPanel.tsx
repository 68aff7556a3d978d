// The action panel over the palette (Command-K): the selected snippet's actions, then Explain and
// Optimize with the answer language row under the selected one.
import { AlertTriangle, Sparkles, X } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { PaletteHint } from "./PaletteFooter";
import { ACTIONS, AI_ENTRIES, PANEL_LANGUAGE_BUTTONS, PANEL_LANGUAGES, type ActionId, type AiEntry } from "./paletteActions";
import { usePaletteStore } from "./paletteStore";

interface PanelKeys {
  aiMode: boolean;
  aiEnabled: boolean;
  /** Escape outside the panel (and outside "@ai" mode) hides the palette. */
  onHide: () => void;
  onStepLanguage: (step: number) => void;
  onAction: (id: ActionId) => void;
  onAiAction: (id: AiEntry) => void;
}

// While the action panel is open a window-wide handler owns the keys; otherwise Escape anywhere
// on the page (outside the input's own modes) hides the palette. The handler reads the latest
// render's callbacks.
export function usePanelKeys(keys: PanelKeys) {
  const latest = useRef(keys);
  latest.current = keys;
  useEffect(() => {
    const handler = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const { aiMode, aiEnabled, onHide, onStepLanguage, onAction, onAiAction } = latest.current;
      const panel = usePaletteStore.getState();
      if (!panel.isActionPanelOpen) {
        if (event.key === "Escape" && !aiMode) onHide();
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
      } else if ((event.key === "ArrowLeft" || event.key === "ArrowRight") && aiEntry && aiEnabled) {
        event.preventDefault();
        onStepLanguage(event.key === "ArrowLeft" ? -1 : 1);
      } else if (event.key === "Enter") {
        event.preventDefault();
        const action = ACTIONS[panel.selectedActionIndex];
        if (action) onAction(action.id);
        else if (aiEntry) onAiAction(aiEntry);
      } else if (event.key === "Escape") {
        event.preventDefault();
        panel.closeActionPanel();
      }
    };
    window.addEventListener("keydown", handler);
    return () => window.removeEventListener("keydown", handler);
  }, []);
}

interface ActionPanelProps {
  selectedActionIndex: number;
  pasteNeedsPermission: boolean;
  aiEnabled: boolean;
  aiLanguage: string;
  onClose: () => void;
  onAction: (id: ActionId) => void;
  onAiAction: (id: AiEntry) => void;
  onChooseLanguage: (value: string) => void;
}

export function ActionPanel({
  selectedActionIndex,
  pasteNeedsPermission,
  aiEnabled,
  aiLanguage,
  onClose,
  onAction,
  onAiAction,
  onChooseLanguage,
}: ActionPanelProps) {
  const { t } = useTranslation("palette");
  const { t: tc } = useTranslation("common");
  return (
    <>
      <div className="palette__panel-layer" onClick={onClose} />
      <aside className="palette__panel" data-testid="action-panel" aria-label={t("actions.title")}>
        <header className="palette__panel-header">
          <span>{t("actions.title")}</span>
          <button type="button" className="palette-icon-button" onClick={onClose} aria-label={tc("actions.close")}>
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
              onClick={() => onAction(action.id)}
            >
              {action.icon}
              <span>{t(`actions.${action.id}`)}</span>
              {action.id === "paste" && pasteNeedsPermission && (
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
            return (
              <li key={id} className="palette__action-group">
                <div
                  role="menuitem"
                  aria-disabled={!aiEnabled}
                  data-action={id}
                  className={`palette__action${aiEnabled ? "" : " palette__action--disabled"}${
                    isSelected ? " palette__action--selected" : ""
                  }`}
                  onClick={() => aiEnabled && onAiAction(id)}
                >
                  <Sparkles size={14} />
                  <span>{t(`actions.${id}`)}</span>
                </div>
                {isSelected && aiEnabled && (
                  <div className="palette__languages" data-testid="ai-language-row">
                    <span>{t("ai.language")}</span>
                    {PANEL_LANGUAGES.map((language, index) => (
                      <button
                        key={language.value}
                        type="button"
                        title={language.nativeLabel}
                        aria-pressed={language.value === aiLanguage}
                        onClick={() => onChooseLanguage(language.value)}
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
          <PaletteHint keys="↑↓" label={t("footer.navigate")} />
          <PaletteHint keys="↵" label={t("footer.select")} />
          <PaletteHint keys="Esc" label={t("footer.close")} />
        </footer>
      </aside>
    </>
  );
}
