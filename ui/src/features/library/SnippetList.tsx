// The list of the current view: a header with the count and New, one row per snippet with its
// marks, command and tags, hover actions, and the palette shortcut in the footer. Only the rows
// in view (and a margin) are drawn, so a library of 100,000 opens and scrolls at once.
import { Copy, Pin, PinOff, Plus, ShieldAlert, Terminal, Trash2 } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent, type MouseEvent } from "react";
import { useWindowedRows, WINDOW_KEY_ATTRIBUTE } from "../../components/windowedRows";
import { useTranslation } from "react-i18next";
import { hasHardcodedSecrets } from "../palette/secretScanner";
import type { Tag } from "../palette/types";
import type { SnippetRow as Row } from "./libraryRows";
import { shortcutCaps } from "./libraryModel";
import { TagChip } from "./TagChip";

/** A row's height before it is drawn (title and command; tags make it taller) and the gap after it. */
const ROW_ESTIMATE = 60;
const ROW_GAP = 4;
const MAX_ROW_TAGS = 3;

// The scan of a command is kept while the command stays the same.
const secretCache = new Map<string, boolean>();
function holdsSecret(command: string): boolean {
  let found = secretCache.get(command);
  if (found === undefined) {
    if (secretCache.size > 20000) secretCache.clear();
    found = hasHardcodedSecrets({ command });
    secretCache.set(command, found);
  }
  return found;
}

export interface SnippetRowActions {
  onSelect: (snippet: Row) => void;
  onRun?: (snippet: Row) => void;
  onTogglePin: (snippet: Row) => void;
  onDuplicate: (snippet: Row) => void;
  onDelete: (snippet: Row) => void;
}

interface RowProps {
  snippet: Row;
  selected: boolean;
  tagsById: ReadonlyMap<string, Tag>;
  actions: SnippetRowActions;
}

function SnippetRowActionBar({ snippet, actions }: { snippet: Row; actions: SnippetRowActions }) {
  const { t } = useTranslation("library");
  const act = (handler: (snippet: Row) => void) => (event: MouseEvent) => {
    event.stopPropagation();
    handler(snippet);
  };
  return (
    <div className="snippet-row__actions">
      {actions.onRun && (
        <button type="button" className="icon-button" title={t("actions.runInTerminal")} aria-label={t("actions.runInTerminal")} onClick={act(actions.onRun)}>
          <Terminal size={14} />
        </button>
      )}
      <button
        type="button"
        className="icon-button"
        title={t(snippet.isPinned ? "actions.unpin" : "actions.pin")}
        aria-label={t(snippet.isPinned ? "actions.unpin" : "actions.pin")}
        onClick={act(actions.onTogglePin)}
      >
        {snippet.isPinned ? <PinOff size={14} /> : <Pin size={14} />}
      </button>
      <button type="button" className="icon-button" title={t("actions.duplicate")} aria-label={t("actions.duplicate")} onClick={act(actions.onDuplicate)}>
        <Copy size={14} />
      </button>
      <button type="button" className="icon-button icon-button--danger" title={t("actions.delete")} aria-label={t("actions.delete")} onClick={act(actions.onDelete)}>
        <Trash2 size={14} />
      </button>
    </div>
  );
}

const SnippetRow = memo(function SnippetRow({ snippet, selected, tagsById, actions }: RowProps) {
  const { t } = useTranslation("library");
  const { t: tc } = useTranslation("common");
  const tags = snippet.tagIds.map((id) => tagsById.get(id)).filter((tag): tag is Tag => tag !== undefined);
  // The actions show only under the pointer or with the focus in the row, so they are made only
  // then: a scroll draws each new row without its buttons and icons.
  const [pointed, setPointed] = useState(false);
  const [focused, setFocused] = useState(false);
  const onBlur = (event: FocusEvent<HTMLLIElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
  };
  // The list keeps its elements in their places and gives them the rows that scroll into them: the
  // focus in this element belonged to the row it showed before, and no key or button press may
  // reach the row that took its place.
  const element = useRef<HTMLLIElement>(null);
  const shownId = useRef(snippet.id);
  useLayoutEffect(() => {
    if (shownId.current === snippet.id) return;
    shownId.current = snippet.id;
    const active = document.activeElement;
    if (active instanceof HTMLElement && element.current?.contains(active)) active.blur();
  }, [snippet.id]);
  return (
    <li
      ref={element}
      className={`snippet-row${selected ? " snippet-row--selected" : ""}`}
      aria-selected={selected}
      role="option"
      data-snippet-id={snippet.id}
      {...{ [WINDOW_KEY_ATTRIBUTE]: snippet.id }}
      tabIndex={0}
      onPointerEnter={() => setPointed(true)}
      onPointerLeave={() => setPointed(false)}
      onFocus={() => setFocused(true)}
      onBlur={onBlur}
      onClick={() => actions.onSelect(snippet)}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
          event.preventDefault();
          actions.onSelect(snippet);
        }
      }}
    >
      <div className="snippet-row__title">
        {snippet.isPinned && <Pin size={12} className="snippet-row__pin" aria-label={t("actions.pinned")} />}
        {holdsSecret(snippet.command) && (
          <span className="snippet-row__secret" title={tc("secretWarning.libraryMark")} aria-label={tc("secretWarning.libraryMark")}>
            <ShieldAlert size={12} />
          </span>
        )}
        <span className="snippet-row__name">{snippet.title}</span>
      </div>
      <code className="snippet-row__command">
        <span className="muted">$ </span>
        {snippet.command}
      </code>
      {tags.length > 0 && (
        <div className="snippet-row__tags">
          {tags.slice(0, MAX_ROW_TAGS).map((tag) => (
            <TagChip key={tag.id} tag={tag} />
          ))}
          {tags.length > MAX_ROW_TAGS && <span className="muted">+{tags.length - MAX_ROW_TAGS}</span>}
        </div>
      )}
      {(pointed || focused) && <SnippetRowActionBar snippet={snippet} actions={actions} />}
    </li>
  );
});

export interface SnippetListProps {
  rows: readonly Row[];
  tags: readonly Tag[];
  selectedId: string | null;
  paletteShortcut: string;
  /** Changes when the view or the search changes: the list starts again at its top. */
  resetKey: string;
  actions: SnippetRowActions;
  onNew: () => void;
}

export function SnippetList({ rows, tags, selectedId, paletteShortcut, resetKey, actions, onNew }: SnippetListProps) {
  const { t } = useTranslation("library");
  const { t: tc } = useTranslation("common");
  const tagsById = useMemo(() => new Map(tags.map((tag) => [tag.id, tag])), [tags]);
  const rowWindow = useWindowedRows({ count: rows.length, keyOf: (index) => rows[index]?.id ?? "", estimate: ROW_ESTIMATE + ROW_GAP, gap: ROW_GAP, rows });
  const { scrollToIndex, scrollToTop } = rowWindow;
  const list = useRef<HTMLUListElement>(null);

  // A new view or search starts at the top, or at the selected row when it still holds it; a newly
  // selected row (chosen elsewhere: a new snippet, a link) is brought into view. Refreshes of the
  // same view keep the scroll.
  const latestRows = useRef(rows);
  latestRows.current = rows;
  useEffect(() => {
    const index = selectedId ? latestRows.current.findIndex((snippet) => snippet.id === selectedId) : -1;
    if (index >= 0) scrollToIndex(index);
    else scrollToTop();
    // Only a new view or selection moves the view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [resetKey, selectedId]);

  // Up and Down move between rows; the row beyond the drawn ones is drawn first.
  const moveFocus = useCallback(
    (event: KeyboardEvent<HTMLUListElement>) => {
      if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
      const row = (event.target as HTMLElement).closest<HTMLElement>(".snippet-row");
      const index = latestRows.current.findIndex((snippet) => snippet.id === row?.dataset.snippetId);
      const nextIndex = index + (event.key === "ArrowDown" ? 1 : -1);
      if (index < 0 || nextIndex < 0 || nextIndex >= latestRows.current.length) return;
      event.preventDefault();
      scrollToIndex(nextIndex);
      const nextId = latestRows.current[nextIndex]?.id ?? "";
      const focusNext = () => list.current?.querySelector<HTMLElement>(`[data-snippet-id="${CSS.escape(nextId)}"]`)?.focus();
      focusNext();
      requestAnimationFrame(focusNext);
    },
    [scrollToIndex],
  );

  const caps = shortcutCaps(paletteShortcut);
  return (
    <section className="snippet-list" aria-label={t("list.label")} data-testid="snippet-list">
      <header className="snippet-list__header">
        <span data-testid="snippet-count">{tc("items.command", { count: rows.length })}</span>
        <button type="button" className="button button--small" onClick={onNew} data-testid="new-snippet">
          <Plus size={14} />
          {t("list.new")}
        </button>
      </header>
      <div className="snippet-list__scroller" ref={rowWindow.scrollerRef}>
        {rows.length === 0 ? (
          <div className="empty-state" data-testid="library-empty">
            <h2>{t("list.emptyTitle")}</h2>
            <p className="muted">{t("list.emptyDescription")}</p>
            <button type="button" className="button button--primary" onClick={onNew}>
              {t("list.addFirst")}
            </button>
          </div>
        ) : (
          <ul
            ref={list}
            className="snippet-list__rows"
            role="listbox"
            aria-label={t("list.label")}
            onKeyDown={moveFocus}
            style={{ paddingTop: rowWindow.padTop, paddingBottom: rowWindow.padBottom }}
          >
            {/* Keyed by place: a scroll gives the drawn elements the rows that come into view instead of
                making new ones (a jump through 100,000 rows would replace every element each frame). */}
            {rows.slice(rowWindow.start, rowWindow.end).map((snippet, place) => (
              <SnippetRow key={place} snippet={snippet} selected={snippet.id === selectedId} tagsById={tagsById} actions={actions} />
            ))}
          </ul>
        )}
      </div>
      <footer className="snippet-list__footer">
        {caps.map((cap, index) => (
          <kbd key={index} className="key-cap">
            {cap}
          </kbd>
        ))}
        <span className="muted">{t("list.quickPalette")}</span>
      </footer>
    </section>
  );
}
