// The directory browser of the file panel: a tree with a cache of listings, dotfiles on request,
// breadcrumbs, Backspace to the parent, a name filter, bookmarks, context menus and dragged paths.
// Watches cover the folders it shows (the current one and the expanded ones).
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  ChevronDown,
  ChevronRight,
  Copy,
  Crosshair,
  Eye,
  EyeOff,
  File,
  FileCode,
  FileText,
  Folder,
  FolderOpen,
  Search,
  Star,
  Terminal,
  Trash2,
  X,
} from "lucide-react";
import { toast } from "../../app/toastStore";
import { errorText } from "../../lib/bridge";
import { explorerApi } from "../../lib/api/library";
import { ContextMenu, type MenuEntry } from "../library/ContextMenu";
import { shellQuote } from "../terminal/shellText";
import { useBookmarkStore, type FileBookmark } from "./bookmarkStore";
import { bookmarkName, extensionOf, fileKind, filterEntries, parentDir, toExplorerEntry, type ExplorerEntry } from "./filesModel";
import { watchFolder } from "./folderWatch";
import { useGitStore } from "./gitStore";
import { copyText, GitHeaderRow, GitTab } from "./GitTab";

export const SHOW_HIDDEN_KEY = "tessary_explorer_show_hidden";

export interface FileExplorerProps {
  initialPath: string;
  terminalCwd: string | null;
  onOpenFile: (path: string) => void;
  onPastePath: (text: string) => void;
  onCdToDir: (path: string) => void;
}

type ExplorerTab = "files" | "bookmarks" | "git";

function readShowHidden(): boolean {
  try {
    return window.localStorage.getItem(SHOW_HIDDEN_KEY) === "true";
  } catch {
    return false;
  }
}

/** True when the key goes to text input (a field, an editable element, the code editor). */
function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.closest("input, textarea, select, [contenteditable=''], [contenteditable='true'], .cm-editor") !== null;
}

function segments(path: string): { name: string; path: string }[] {
  const parts = path.split("/").filter(Boolean);
  return parts.map((name, index) => ({ name, path: `/${parts.slice(0, index + 1).join("/")}` }));
}

/** The kind by the entry's extension; the core names none for what is not a regular file. */
function entryKind(entry: ExplorerEntry) {
  return fileKind(entry.extension ?? extensionOf(entry.name));
}

function EntryIcon({ entry, open }: { entry: ExplorerEntry; open: boolean }) {
  if (entry.isDir) return open ? <FolderOpen size={14} aria-hidden /> : <Folder size={14} aria-hidden />;
  const kind = entryKind(entry);
  if (kind === "source") return <FileCode size={14} aria-hidden />;
  if (kind === "text") return <FileText size={14} aria-hidden />;
  return <File size={14} aria-hidden />;
}

export function FileExplorer({ initialPath, terminalCwd, onOpenFile, onPastePath, onCdToDir }: FileExplorerProps) {
  const { t } = useTranslation("terminal");
  const [current, setCurrent] = useState(initialPath || "/");
  const [entries, setEntries] = useState<ExplorerEntry[]>([]);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [cache, setCache] = useState<Map<string, ExplorerEntry[]>>(new Map());
  const [showHidden, setShowHidden] = useState(readShowHidden);
  const [tab, setTab] = useState<ExplorerTab>("files");
  const [loading, setLoading] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; entries: MenuEntry[] } | null>(null);
  const [filter, setFilter] = useState("");
  const [filterShown, setFilterShown] = useState(false);
  const bookmarks = useBookmarkStore((state) => state.bookmarks);
  const isRepo = useGitStore((state) => state.status?.isRepo === true);
  const rootRef = useRef<HTMLDivElement>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  const hovered = useRef(false);
  const generation = useRef(0);
  const live = useRef({ current, expanded, showHidden });
  live.current = { current, expanded, showHidden };

  const read = useCallback(async (path: string, hidden: boolean) => (await explorerApi.readDirectory(path, hidden)).map(toExplorerEntry), []);

  // The current folder: read whenever it or the dotfiles flag changes.
  useEffect(() => {
    const id = ++generation.current;
    setLoading(true);
    read(current, showHidden)
      .then((list) => {
        if (id !== generation.current) return;
        setEntries(list);
        setCache((state) => new Map(state).set(current, list));
      })
      .catch((error: unknown) => {
        console.error("Failed to read directory:", error);
        if (id === generation.current) setEntries([]);
      })
      .finally(() => {
        if (id === generation.current) setLoading(false);
      });
  }, [current, showHidden, read]);

  // Refreshes the shown folders after a change on disk; answers for an older folder are dropped.
  const refreshShown = useCallback(() => {
    const id = generation.current;
    const { current: folder, expanded: open, showHidden: hidden } = live.current;
    read(folder, hidden)
      .then((list) => {
        if (id !== generation.current) return;
        setEntries(list);
        setCache((state) => new Map(state).set(folder, list));
      })
      .catch((error: unknown) => console.error("Failed to read directory:", error));
    for (const path of open) {
      read(path, hidden)
        .then((list) => id === generation.current && setCache((state) => new Map(state).set(path, list)))
        .catch((error: unknown) => console.error("[explorer] Failed to refresh subdir:", error));
    }
  }, [read]);

  // Watches of the shown folders.
  const watchKey = [current, ...[...expanded].sort()].join("\n") + `\n${showHidden}`;
  useEffect(() => {
    const stops: (() => void)[] = [];
    let ended = false;
    for (const folder of [current, ...expanded]) {
      watchFolder(folder, refreshShown)
        .then((stop) => (ended ? stop() : stops.push(stop)))
        .catch((error: unknown) => console.error("[explorer] watch failed:", error));
    }
    return () => {
      ended = true;
      for (const stop of stops) stop();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [watchKey, refreshShown]);

  // Git polling follows the current folder.
  useEffect(() => {
    useGitStore.getState().startAutoRefresh(current);
  }, [current]);
  useEffect(() => () => useGitStore.getState().stopAutoRefresh(), []);

  useEffect(() => {
    if (!useBookmarkStore.getState().bookmarksLoaded) void useBookmarkStore.getState().loadBookmarks();
  }, []);

  const goTo = useCallback((path: string) => {
    setCurrent(path || "/");
    setExpanded(new Set());
    setFilter("");
  }, []);

  const showFilter = useCallback(() => {
    setFilterShown(true);
    setTimeout(() => filterRef.current?.focus(), 0);
  }, []);

  // Backspace to the parent, and Ctrl+F over the explorer before any other handler of the window.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === "f") {
        const inside = rootRef.current?.contains(document.activeElement) || hovered.current;
        if (inside && rootRef.current?.offsetParent !== null) {
          event.preventDefault();
          event.stopPropagation();
          showFilter();
        }
        return;
      }
      if (event.key !== "Backspace" || event.ctrlKey || event.metaKey || event.altKey || typingTarget(event.target)) return;
      if (rootRef.current?.offsetParent === null) return; // the panel is closed
      const folder = live.current.current;
      if (folder === "/") return;
      event.preventDefault();
      event.stopPropagation();
      goTo(parentDir(folder));
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [goTo, showFilter]);

  const toggleHidden = () => {
    const next = !showHidden;
    try {
      window.localStorage.setItem(SHOW_HIDDEN_KEY, String(next));
    } catch {
      /* storage unavailable: the flag lasts for this page */
    }
    setCache(new Map());
    setExpanded(new Set());
    setShowHidden(next);
  };

  const toggleDir = (entry: ExplorerEntry) => {
    const next = new Set(expanded);
    if (next.has(entry.path)) {
      next.delete(entry.path);
      setExpanded(next);
      return;
    }
    next.add(entry.path);
    setExpanded(next);
    if (cache.has(entry.path)) return;
    const id = generation.current;
    read(entry.path, showHidden)
      .then((list) => id === generation.current && setCache((state) => new Map(state).set(entry.path, list)))
      .catch((error: unknown) => {
        console.error("[explorer] Failed to read subdir:", error);
        if (id === generation.current) setCache((state) => new Map(state).set(entry.path, []));
      });
  };

  const clickEntry = (entry: ExplorerEntry) => {
    if (entry.isDir) toggleDir(entry);
    else if (entryKind(entry) !== "other") onOpenFile(entry.path);
    else onPastePath(shellQuote(entry.path));
  };

  const openLine = (path: string) => `xdg-open ${shellQuote(path)}\n`;

  const toggleBookmark = (name: string, path: string, isDir: boolean) => {
    const store = useBookmarkStore.getState();
    const existing = store.bookmarks.find((bookmark) => bookmark.path === path);
    const work = existing ? store.removeBookmark(existing.id) : store.addBookmark(name, path, isDir);
    work.catch((error: unknown) => toast.error(errorText(error)));
  };

  const entryMenu = (event: React.MouseEvent, path: string, isDir: boolean) => {
    event.preventDefault();
    event.stopPropagation();
    const marked = bookmarks.some((bookmark) => bookmark.path === path);
    setMenu({
      x: event.clientX,
      y: event.clientY,
      entries: [
        { label: t("fileExplorer.copyPath"), onSelect: () => void copyText(path) },
        { label: t("fileExplorer.pasteToTerminal"), onSelect: () => onPastePath(shellQuote(path)) },
        isDir
          ? {
              label: t("fileExplorer.openInTerminal"),
              onSelect: () => {
                onCdToDir(path);
                goTo(path);
              },
            }
          : { label: t("fileExplorer.openFile"), onSelect: () => onPastePath(openLine(path)) },
        {
          label: marked ? t("fileExplorer.removeBookmarkMenu") : t("fileExplorer.addBookmark"),
          divider: true,
          onSelect: () => toggleBookmark(bookmarkName(path), path, isDir),
        },
      ],
    });
  };

  const areaMenu = (event: React.MouseEvent) => {
    event.preventDefault();
    setMenu({ x: event.clientX, y: event.clientY, entries: [{ label: t("fileExplorer.openInTerminal"), onSelect: () => onCdToDir(current) }] });
  };

  const rows = (list: ExplorerEntry[], depth: number): React.ReactNode[] =>
    list.flatMap((entry) => {
      const open = entry.isDir && expanded.has(entry.path);
      const children = open ? (cache.get(entry.path) ?? null) : null;
      const row = (
        <li key={entry.path}>
          <div
            role="treeitem"
            tabIndex={0}
            aria-expanded={entry.isDir ? open : undefined}
            className={`explorer-row${entry.isHidden ? " explorer-row--hidden" : ""}`}
            style={{ paddingLeft: 8 + 16 * depth }}
            draggable
            onDragStart={(event) => event.dataTransfer.setData("text/plain", shellQuote(entry.path))}
            onClick={() => clickEntry(entry)}
            onDoubleClick={() => entry.isDir && goTo(entry.path)}
            onKeyDown={(event) => {
              if (event.key === "Enter") clickEntry(entry);
            }}
            onContextMenu={(event) => entryMenu(event, entry.path, entry.isDir)}
            data-path={entry.path}
          >
            <span className="explorer-row__chevron">
              {entry.isDir && (open ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />)}
            </span>
            <EntryIcon entry={entry} open={open} />
            <span className="explorer-row__name" title={entry.name}>
              {entry.name}
            </span>
            <button
              type="button"
              className="explorer-row__copy"
              title={t("fileExplorer.copyPath")}
              aria-label={t("fileExplorer.copyPath")}
              onClick={(event) => {
                event.stopPropagation();
                void copyText(entry.path);
              }}
            >
              <Copy size={12} aria-hidden />
            </button>
          </div>
        </li>
      );
      if (!open) return [row];
      if (children === null) return [row];
      if (children.length === 0)
        return [
          row,
          <li key={`${entry.path}/:empty`} className="explorer__hint" style={{ paddingLeft: 8 + 16 * (depth + 1) }}>
            {t("fileExplorer.empty")}
          </li>,
        ];
      return [row, ...rows(children, depth + 1)];
    });

  const visible = filterEntries(entries, filter, expanded, cache);
  const marked = bookmarks.some((bookmark) => bookmark.path === current);

  const openBookmark = (bookmark: FileBookmark) => {
    goTo(bookmark.isDir ? bookmark.path : parentDir(bookmark.path));
    setTab("files");
  };
  const actOnBookmark = (bookmark: FileBookmark) => {
    if (bookmark.isDir) onCdToDir(bookmark.path);
    else onPastePath(openLine(bookmark.path));
  };

  return (
    <div
      ref={rootRef}
      className="explorer"
      data-testid="file-explorer"
      onMouseEnter={() => (hovered.current = true)}
      onMouseLeave={() => (hovered.current = false)}
    >
      <div className="explorer__heading">
        <span>{t("fileExplorer.title")}</span>
        <div className="explorer__actions">
          {terminalCwd && (
            <button
              type="button"
              className={`icon-button${current === terminalCwd ? " icon-button--on" : ""}`}
              title={t("fileExplorer.locate")}
              aria-label={t("fileExplorer.locate")}
              onClick={() => goTo(terminalCwd)}
            >
              <Crosshair size={14} aria-hidden />
            </button>
          )}
          <button
            type="button"
            className={`icon-button${filterShown ? " icon-button--on" : ""}`}
            title={t("fileExplorer.searchFiles")}
            aria-label={t("fileExplorer.searchFiles")}
            onClick={() => {
              if (filterShown) {
                setFilterShown(false);
                setFilter("");
              } else showFilter();
            }}
          >
            <Search size={14} aria-hidden />
          </button>
          <button
            type="button"
            className={`icon-button${showHidden ? " icon-button--on" : ""}`}
            title={showHidden ? t("fileExplorer.hideDotfiles") : t("fileExplorer.showDotfiles")}
            aria-label={showHidden ? t("fileExplorer.hideDotfiles") : t("fileExplorer.showDotfiles")}
            onClick={toggleHidden}
          >
            {showHidden ? <EyeOff size={14} aria-hidden /> : <Eye size={14} aria-hidden />}
          </button>
          <button
            type="button"
            className={`icon-button${marked ? " icon-button--on" : ""}`}
            title={marked ? t("fileExplorer.removeBookmark") : t("fileExplorer.bookmarkDirectory")}
            aria-label={marked ? t("fileExplorer.removeBookmark") : t("fileExplorer.bookmarkDirectory")}
            aria-pressed={marked}
            onClick={() => toggleBookmark(bookmarkName(current), current, true)}
          >
            <Star size={14} aria-hidden fill={marked ? "currentColor" : "none"} />
          </button>
        </div>
      </div>
      <GitHeaderRow onShowGit={() => setTab("git")} />
      <div className="explorer__toolbar">
        <div role="tablist" className="explorer__tabs">
          <button type="button" role="tab" aria-selected={tab === "files"} onClick={() => setTab("files")}>
            {t("fileExplorer.files")}
          </button>
          <button type="button" role="tab" aria-selected={tab === "bookmarks"} onClick={() => setTab("bookmarks")}>
            {t("fileExplorer.bookmarks")}
          </button>
          {isRepo && (
            <button type="button" role="tab" aria-selected={tab === "git"} onClick={() => setTab("git")}>
              Git
            </button>
          )}
        </div>
      </div>
      {filterShown && (
        <div className="explorer__filter">
          <Search size={12} aria-hidden />
          <input
            ref={filterRef}
            value={filter}
            placeholder={t("fileExplorer.filterPlaceholder")}
            aria-label={t("fileExplorer.filterPlaceholder")}
            onChange={(event) => setFilter(event.target.value)}
            onKeyDown={(event) => {
              event.stopPropagation();
              if (event.key === "Escape") {
                setFilter("");
                setFilterShown(false);
              }
            }}
          />
          {filter && (
            <button type="button" aria-label={t("fileExplorer.clearFilter")} onClick={() => setFilter("")}>
              <X size={12} aria-hidden />
            </button>
          )}
        </div>
      )}
      <nav className="explorer__crumbs" aria-label={t("fileExplorer.path")}>
        <button type="button" onClick={() => goTo("/")}>
          /
        </button>
        {segments(current).map((segment, index, all) => (
          <button
            key={segment.path}
            type="button"
            className={index === all.length - 1 ? "is-current" : undefined}
            title={segment.path}
            onClick={() => goTo(segment.path)}
          >
            {segment.name}
          </button>
        ))}
      </nav>
      <div className="explorer__body" onContextMenu={tab === "files" ? areaMenu : undefined}>
        {tab === "files" &&
          (loading && entries.length === 0 ? (
            <p className="explorer__hint">{t("fileExplorer.loading")}</p>
          ) : visible.length === 0 ? (
            <p className="explorer__hint">{filter.trim() ? t("fileExplorer.noMatches") : t("fileExplorer.emptyDirectory")}</p>
          ) : (
            <ul role="tree" className="explorer__tree">
              {rows(visible, 0)}
            </ul>
          ))}
        {tab === "bookmarks" &&
          (bookmarks.length === 0 ? (
            <div className="explorer__hint">
              <p>{t("fileExplorer.noBookmarks")}</p>
              <p>{t("fileExplorer.noBookmarksHint")}</p>
            </div>
          ) : (
            <ul className="explorer__tree">
              {bookmarks.map((bookmark) => (
                <li key={bookmark.id}>
                  <div
                    role="button"
                    tabIndex={0}
                    className="explorer-row explorer-row--bookmark"
                    onClick={() => openBookmark(bookmark)}
                    onDoubleClick={() => actOnBookmark(bookmark)}
                    onKeyDown={(event) => event.key === "Enter" && openBookmark(bookmark)}
                    onContextMenu={(event) => entryMenu(event, bookmark.path, bookmark.isDir)}
                  >
                    {bookmark.isDir ? <Folder size={14} aria-hidden /> : <FileText size={14} aria-hidden />}
                    <span className="explorer-row__name" title={bookmark.name}>
                      {bookmark.name}
                    </span>
                    <span className="explorer-row__path" title={bookmark.path}>
                      {bookmark.path}
                    </span>
                    <span className="explorer-row__actions">
                      <button
                        type="button"
                        title={bookmark.isDir ? t("fileExplorer.cdToDirectory") : t("fileExplorer.openFile")}
                        aria-label={bookmark.isDir ? t("fileExplorer.cdToDirectory") : t("fileExplorer.openFile")}
                        onClick={(event) => {
                          event.stopPropagation();
                          actOnBookmark(bookmark);
                        }}
                      >
                        <Terminal size={12} aria-hidden />
                      </button>
                      <button
                        type="button"
                        title={t("fileExplorer.removeBookmark")}
                        aria-label={t("fileExplorer.removeBookmark")}
                        onClick={(event) => {
                          event.stopPropagation();
                          useBookmarkStore.getState().removeBookmark(bookmark.id).catch((error: unknown) => toast.error(errorText(error)));
                        }}
                      >
                        <Trash2 size={12} aria-hidden />
                      </button>
                    </span>
                  </div>
                </li>
              ))}
            </ul>
          ))}
        {tab === "git" && <GitTab directory={current} filter={filter} />}
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} onClose={() => setMenu(null)} />}
    </div>
  );
}
