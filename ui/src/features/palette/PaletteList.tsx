// The palette's list area: the "@ai" generation view, the empty list's text, or the snippet rows.
import { forwardRef } from "react";
import { useTranslation } from "react-i18next";
import type { SnippetRow } from "../library/libraryRows";
import { AiGenerateView } from "./AiGenerateView";
import { SnippetRows } from "./SnippetRows";
import type { Tag } from "./types";
import type { usePaletteAi } from "./usePaletteAi";

interface PaletteListProps {
  ai: ReturnType<typeof usePaletteAi>;
  rows: readonly SnippetRow[];
  /** The drawn part of the rows, from the windowed rows. */
  window: { start: number; end: number; padTop: number; padBottom: number };
  selectedIndex: number;
  tagsById: Map<string, Tag>;
  onSelect: (index: number) => void;
  onCopy: (snippetId: string) => void;
}

/** The ref is the scrolling element. */
export const PaletteList = forwardRef<HTMLDivElement, PaletteListProps>(function PaletteList(
  { ai, rows, window, selectedIndex, tagsById, onSelect, onCopy },
  ref,
) {
  const { t } = useTranslation("palette");
  return (
    <div className="palette__list" ref={ref} role="listbox" data-testid="palette-list">
      {ai.aiMode ? (
        <AiGenerateView
          loading={ai.generation.loading}
          error={ai.generation.error}
          result={ai.generation.result}
          onRetry={ai.generate}
          onCopy={() => void ai.copyResult()}
          onSave={() => void ai.saveResult()}
        />
      ) : rows.length === 0 ? (
        <div className="palette__empty">
          <p>{t("empty.title")}</p>
          <p className="palette__muted">{t("empty.hint")}</p>
        </div>
      ) : (
        <SnippetRows
          rows={rows}
          start={window.start}
          end={window.end}
          padTop={window.padTop}
          padBottom={window.padBottom}
          selectedIndex={selectedIndex}
          tagsById={tagsById}
          onSelect={onSelect}
          onCopy={onCopy}
        />
      )}
    </div>
  );
});
