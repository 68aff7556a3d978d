// The search box of a terminal view: backwards search with highlights, a match count over the
// buffer's logical lines (a match may run across soft-wrapped rows), next and previous with
// wrap-around; the position shown is that of the selected match.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, ChevronUp, X } from "lucide-react";
import type { Terminal } from "@xterm/xterm";
import type { ISearchOptions, SearchAddon } from "@xterm/addon-search";
import { findBufferMatches, matchNumberAt } from "./bufferSearch";

const SEARCH_OPTIONS: ISearchOptions = {
  decorations: {
    matchBackground: "#854d0e",
    matchBorder: "#ca8a04",
    matchOverviewRuler: "#ca8a04",
    activeMatchBackground: "#f59e0b",
    activeMatchBorder: "#fbbf24",
    activeMatchColorOverviewRuler: "#f59e0b",
  },
};

/**
 * The matches of the text over the buffer's logical lines (soft-wrapped rows joined), and the
 * number of the one the search has selected (0 when none is).
 */
function locate(terminal: Terminal, text: string): { count: number; index: number } {
  const matches = findBufferMatches(terminal.buffer.active, text);
  const selected = terminal.getSelectionPosition();
  const index = selected ? matchNumberAt(matches, selected.start.x, selected.start.y) : 0;
  return { count: matches.length, index: matches.length > 0 && selected ? Math.max(index, 1) : 0 };
}

interface Props {
  search: SearchAddon;
  terminal: Terminal;
  onClose: () => void;
}

export function TerminalSearchBox({ search, terminal, onClose }: Props) {
  const { t } = useTranslation("terminal");
  const [text, setText] = useState("");
  const [index, setIndex] = useState(0);
  const [count, setCount] = useState(0);

  const onType = (value: string) => {
    setText(value);
    if (!value) {
      search.clearDecorations();
      setCount(0);
      setIndex(0);
      return;
    }
    search.findPrevious(value, { ...SEARCH_OPTIONS, incremental: true });
    show(locate(terminal, value));
  };
  const show = (found: { count: number; index: number }) => {
    setCount(found.count);
    setIndex(found.index);
  };
  const next = () => {
    if (count === 0 || !search.findNext(text, SEARCH_OPTIONS)) return;
    show(locate(terminal, text));
  };
  const previous = () => {
    if (count === 0 || !search.findPrevious(text, SEARCH_OPTIONS)) return;
    show(locate(terminal, text));
  };
  const close = () => {
    search.clearDecorations();
    setText("");
    setCount(0);
    setIndex(0);
    onClose();
  };

  return (
    <div className="terminal-search" role="search">
      <input
        autoFocus
        type="text"
        value={text}
        placeholder={t("search.placeholder")}
        aria-label={t("search.placeholder")}
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        onChange={(event) => onType(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            if (event.shiftKey) previous();
            else next();
          } else if (event.key === "Escape") {
            event.preventDefault();
            close();
          }
        }}
      />
      {text && <span className="terminal-search__count">{count === 0 ? t("search.noResults") : t("search.position", { index, count })}</span>}
      <button type="button" className="icon-button" title={t("search.previous")} aria-label={t("search.previous")} disabled={count === 0} onClick={previous}>
        <ChevronUp size={16} aria-hidden />
      </button>
      <button type="button" className="icon-button" title={t("search.next")} aria-label={t("search.next")} disabled={count === 0} onClick={next}>
        <ChevronDown size={16} aria-hidden />
      </button>
      <button type="button" className="icon-button" title={t("search.close")} aria-label={t("search.close")} onClick={close}>
        <X size={16} aria-hidden />
      </button>
    </div>
  );
}
