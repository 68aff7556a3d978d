// The palette's footer: the keys of the current mode and the number of rows (or the AI mode).
import { useTranslation } from "react-i18next";
import { modifierLabel } from "./paletteActions";

export function PaletteHint({ keys, label, accent = false }: { keys: string; label: string; accent?: boolean }) {
  return (
    <span className={`palette__hint${accent ? " palette__hint--accent" : ""}`}>
      <kbd>{keys}</kbd> {label}
    </span>
  );
}

interface PaletteFooterProps {
  aiMode: boolean;
  hasAiResult: boolean;
  editingVariables: boolean;
  hasVariables: boolean;
  count: number;
}

export function PaletteFooter({ aiMode, hasAiResult, editingVariables, hasVariables, count }: PaletteFooterProps) {
  const { t } = useTranslation("palette");
  return (
    <footer className="palette__footer">
      <div className="palette__hints">
        {aiMode ? (
          <>
            <PaletteHint keys="↵" label={hasAiResult ? t("footer.copy") : t("footer.generate")} />
            {hasAiResult && <PaletteHint keys={modifierLabel("⌘S")} label={t("footer.save")} />}
            <PaletteHint keys="Esc" label={t("footer.back")} />
          </>
        ) : editingVariables ? (
          <>
            <PaletteHint keys="↑↓" label={t("footer.cycle")} />
            <PaletteHint keys="Tab" label={t("footer.next")} />
            <PaletteHint keys="↵" label={t("footer.copy")} />
            <PaletteHint keys="Esc" label={t("footer.exit")} />
          </>
        ) : (
          <>
            <PaletteHint keys="↑↓" label={t("footer.navigate")} />
            {hasVariables && <PaletteHint keys="Tab" label={t("footer.variables")} />}
            <PaletteHint keys="↵" label={t("footer.copy")} />
            <PaletteHint keys={modifierLabel("⌘K")} label={t("footer.actions")} />
            <PaletteHint keys="@" label={t("footer.ai")} accent />
          </>
        )}
      </div>
      <span className="palette__count" data-testid="palette-count">
        {aiMode ? t("footer.aiMode") : t("footer.count", { count })}
      </span>
    </footer>
  );
}
