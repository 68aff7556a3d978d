// The palette's rows: only those in view are drawn, with spacers standing for the rest. A row is
// drawn again only when it changes (its snippet, its selection or the tags): a step of the
// selection redraws the two rows it leaves and enters.
import { Pin } from "lucide-react";
import { memo } from "react";
import { WINDOW_KEY_ATTRIBUTE } from "../../components/windowedRows";
import type { SnippetRow } from "../library/libraryRows";
import type { Tag } from "./types";

interface SnippetRowsProps {
  rows: readonly SnippetRow[];
  /** The drawn part, from the windowed rows: [start, end) and the heights above and below it. */
  start: number;
  end: number;
  padTop: number;
  padBottom: number;
  selectedIndex: number;
  tagsById: Map<string, Tag>;
  /** Both stay the same from one drawing to the next, so that unchanged rows are not drawn again. */
  onSelect: (index: number) => void;
  onCopy: (snippetId: string) => void;
}

interface RowProps {
  snippet: SnippetRow;
  index: number;
  selected: boolean;
  tagsById: Map<string, Tag>;
  onSelect: (index: number) => void;
  onCopy: (snippetId: string) => void;
}

const PaletteRow = memo(function PaletteRow({ snippet, index, selected, tagsById, onSelect, onCopy }: RowProps) {
  return (
    <div
      {...{ [WINDOW_KEY_ATTRIBUTE]: snippet.id }}
      role="option"
      aria-selected={selected}
      data-row-index={index}
      data-snippet-id={snippet.id}
      className={`palette__row${selected ? " palette__row--selected" : ""}`}
      onMouseDown={(event) => event.preventDefault()}
      onClick={() => onSelect(index)}
      onDoubleClick={() => onCopy(snippet.id)}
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
});

export const SnippetRows = memo(function SnippetRows({
  rows,
  start,
  end,
  padTop,
  padBottom,
  selectedIndex,
  tagsById,
  onSelect,
  onCopy,
}: SnippetRowsProps) {
  return (
    <>
      {/* The rows above and below the drawn ones; padding of the list itself would stretch it. */}
      <div role="presentation" style={{ height: padTop }} />
      {rows.slice(start, end).map((snippet, offset) => {
        const index = start + offset;
        return (
          <PaletteRow
            key={snippet.id}
            snippet={snippet}
            index={index}
            selected={index === selectedIndex}
            tagsById={tagsById}
            onSelect={onSelect}
            onCopy={onCopy}
          />
        );
      })}
      <div role="presentation" style={{ height: padBottom }} />
    </>
  );
});
