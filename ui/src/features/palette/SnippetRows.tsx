// The palette's rows: only those in view are drawn, with spacers standing for the rest.
import { Pin } from "lucide-react";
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
  onSelect: (index: number) => void;
  onCopy: (snippetId: string) => void;
}

export function SnippetRows({ rows, start, end, padTop, padBottom, selectedIndex, tagsById, onSelect, onCopy }: SnippetRowsProps) {
  return (
    <>
      {/* The rows above and below the drawn ones; padding of the list itself would stretch it. */}
      <div role="presentation" style={{ height: padTop }} />
      {rows.slice(start, end).map((snippet, offset) => {
        const index = start + offset;
        return (
          <div
            key={snippet.id}
            {...{ [WINDOW_KEY_ATTRIBUTE]: snippet.id }}
            role="option"
            aria-selected={index === selectedIndex}
            data-row-index={index}
            data-snippet-id={snippet.id}
            className={`palette__row${index === selectedIndex ? " palette__row--selected" : ""}`}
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
      })}
      <div role="presentation" style={{ height: padBottom }} />
    </>
  );
}
