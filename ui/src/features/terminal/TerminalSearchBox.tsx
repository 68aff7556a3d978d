// The search box of a terminal view: backwards search with highlights, a match count over the
// buffer's lines, next and previous with wrap-around.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ChevronDown, ChevronUp, X } from "lucide-react";
import type { Terminal } from "@xterm/xterm";
import type { ISearchOptions, SearchAddon } from "@xterm/addon-search";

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

/** Case-insensitive occurrences of the text within single lines. */
export function countMatches(lines: Iterable<string>, text: string): number {
  if (!text) return 0;
  const needle = text.toLowerCase();
  let count = 0;
  for (const line of lines) {
    const hay = line.toLowerCase();
    for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) count++;
  }
  return count;
}

function bufferLines(terminal: Terminal): string[] {
  const buffer = terminal.buffer.active;
  const lines: string[] = [];
  for (let index = 0; index < buffer.length; index++) lines.push(buffer.getLine(index)?.translateToString(true) ?? "");
  return lines;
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
    const found = search.findPrevious(value, { ...SEARCH_OPTIONS, incremental: true });
    const total = countMatches(bufferLines(terminal), value);
    setCount(total);
    setIndex(found ? total : 0);
  };
  const next = () => {
    if (count === 0 || !search.findNext(text, SEARCH_OPTIONS)) return;
    setIndex((current) => (current >= count ? 1 : current + 1));
  };
  const previous = () => {
    if (count === 0 || !search.findPrevious(text, SEARCH_OPTIONS)) return;
    setIndex((current) => (current <= 1 ? count : current - 1));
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
