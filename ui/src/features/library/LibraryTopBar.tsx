// The library's top bar: the menu button of narrow windows, the search box (passed on 200 ms after
// the last keystroke), the tag chips and the settings button with the update dot.
import { Menu, Search, Settings, X } from "lucide-react";
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { DragRegion } from "../../app/DragRegion";
import type { Tag } from "../palette/types";
import { ContextMenu } from "./ContextMenu";
import { RenameInput } from "./InlineNameInput";
import { TagChip } from "./TagChip";

export const SEARCH_DEBOUNCE_MS = 200;

export interface LibraryTopBarProps {
  query: string;
  tags: readonly Tag[];
  activeTagIds: readonly string[];
  showUpdateDot: boolean;
  onOpenMenu: () => void;
  onSearch: (text: string) => void;
  onToggleTag: (id: string) => void;
  onRenameTag: (tag: Tag, name: string) => void;
  onDeleteTag: (tag: Tag) => void;
  onOpenSettings: () => void;
}

export function LibraryTopBar(props: LibraryTopBarProps) {
  const { t } = useTranslation("topbar");
  const [text, setText] = useState(props.query);
  const [menu, setMenu] = useState<{ tag: Tag; x: number; y: number } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const input = useRef<HTMLInputElement>(null);
  const passed = useRef(props.query);

  // A query changed by the page (a view that clears the search) shows in the box.
  useEffect(() => {
    if (props.query !== passed.current) {
      passed.current = props.query;
      clearTimeout(timer.current);
      setText(props.query);
    }
  }, [props.query]);
  useEffect(() => () => clearTimeout(timer.current), []);

  const pass = (value: string) => {
    passed.current = value;
    props.onSearch(value);
  };

  function type(value: string) {
    setText(value);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => pass(value), SEARCH_DEBOUNCE_MS);
  }

  function clear() {
    clearTimeout(timer.current);
    setText("");
    pass("");
    input.current?.focus();
  }

  const openMenu = (tag: Tag) => (event: MouseEvent) => {
    event.preventDefault();
    setMenu({ tag, x: event.clientX, y: event.clientY });
  };

  return (
    <DragRegion className="library-topbar" onContextMenu={(event) => event.preventDefault()}>
      <button type="button" className="icon-button library-topbar__menu" aria-label={t("openMenu")} title={t("openMenu")} onClick={props.onOpenMenu}>
        <Menu size={16} />
      </button>
      <div className="search-box">
        <Search size={14} aria-hidden="true" />
        <input
          ref={input}
          type="search"
          value={text}
          placeholder={t("searchPlaceholder")}
          aria-label={t("searchPlaceholder")}
          data-testid="library-search"
          onChange={(event) => type(event.target.value)}
        />
        {text !== "" && (
          <button type="button" className="icon-button" aria-label={t("clearSearch")} onClick={clear}>
            <X size={12} />
          </button>
        )}
      </div>
      <div className="library-topbar__tags" data-testid="topbar-tags">
        {props.tags.map((tag) =>
          renaming === tag.id ? (
            <RenameInput key={tag.id} item={tag} onRename={props.onRenameTag} onDone={() => setRenaming(null)} />
          ) : (
            <TagChip
              key={tag.id}
              tag={tag}
              active={props.activeTagIds.includes(tag.id)}
              onClick={() => props.onToggleTag(tag.id)}
              onContextMenu={openMenu(tag)}
            />
          ),
        )}
      </div>
      <button type="button" className="icon-button library-topbar__settings" aria-label={t("settings")} title={t("settings")} onClick={props.onOpenSettings}>
        <Settings size={16} />
        {props.showUpdateDot && <span className="update-dot" data-testid="update-dot" aria-label={t("updateAvailable")} />}
      </button>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          entries={[
            { label: t("renameTag"), onSelect: () => setRenaming(menu.tag.id) },
            { label: t("deleteTag"), danger: true, onSelect: () => props.onDeleteTag(menu.tag) },
          ]}
        />
      )}
    </DragRegion>
  );
}
