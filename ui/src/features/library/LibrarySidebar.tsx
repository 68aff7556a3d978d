// The library's views and folders: All, Pinned, Recent, then one entry per folder and New Folder.
// A right click on a folder offers Rename, Export as Pack… and Delete.
import { ArrowLeft, Clock, Folder as FolderIcon, FolderPlus, LayoutGrid, Pin } from "lucide-react";
import { useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import type { Folder } from "../palette/types";
import { ContextMenu } from "./ContextMenu";
import { InlineNameInput, RenameInput } from "./InlineNameInput";
import { VIEW_ALL, VIEW_PINNED, VIEW_RECENT } from "./libraryModel";

export interface LibrarySidebarProps {
  folders: readonly Folder[];
  view: string;
  onBack: () => void;
  onChoose: (id: string) => void;
  onCreateFolder: (name: string) => void;
  onRenameFolder: (folder: Folder, name: string) => void;
  /** Absent until folder export is available: the entry is shown disabled. */
  onExportFolder?: (folder: Folder) => void;
  onDeleteFolder: (folder: Folder) => void;
}

const VIEW_ENTRIES = [
  { id: VIEW_ALL, label: "all", Icon: LayoutGrid },
  { id: VIEW_PINNED, label: "pinned", Icon: Pin },
  { id: VIEW_RECENT, label: "recent", Icon: Clock },
] as const;

export function LibrarySidebar(props: LibrarySidebarProps) {
  const { folders, view } = props;
  const { t } = useTranslation("sidebar");
  const [adding, setAdding] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ folder: Folder; x: number; y: number } | null>(null);

  const openMenu = (folder: Folder) => (event: MouseEvent) => {
    event.preventDefault();
    setMenu({ folder, x: event.clientX, y: event.clientY });
  };

  return (
    <nav className="library-sidebar" aria-label={t("title")} onContextMenu={(event) => event.preventDefault()}>
      <header className="library-sidebar__header">
        <button type="button" className="icon-button" aria-label={t("back")} title={t("back")} onClick={props.onBack}>
          <ArrowLeft size={16} />
        </button>
        <h1>{t("title")}</h1>
      </header>
      <ul className="library-sidebar__list">
        {VIEW_ENTRIES.map(({ id, label, Icon }) => (
          <li key={id}>
            <button
              type="button"
              className={`sidebar-entry${view === id ? " sidebar-entry--active" : ""}`}
              aria-current={view === id ? "page" : undefined}
              onClick={() => props.onChoose(id)}
            >
              <Icon size={16} />
              <span className="sidebar-entry__name">{t(label)}</span>
            </button>
          </li>
        ))}
      </ul>
      <hr className="library-sidebar__divider" />
      <ul className="library-sidebar__list library-sidebar__folders" data-testid="sidebar-folders">
        {folders.map((folder) => (
          <li key={folder.id}>
            {renaming === folder.id ? (
              <RenameInput item={folder} onRename={props.onRenameFolder} onDone={() => setRenaming(null)} />
            ) : (
              <button
                type="button"
                className={`sidebar-entry${view === folder.id ? " sidebar-entry--active" : ""}`}
                aria-current={view === folder.id ? "page" : undefined}
                onClick={() => props.onChoose(folder.id)}
                onContextMenu={openMenu(folder)}
                data-folder-id={folder.id}
              >
                <FolderIcon size={16} />
                <span className="sidebar-entry__name">{folder.name}</span>
              </button>
            )}
          </li>
        ))}
        <li>
          {adding ? (
            <InlineNameInput
              placeholder={t("folderName")}
              onSave={(name) => {
                setAdding(false);
                props.onCreateFolder(name);
              }}
              onCancel={() => setAdding(false)}
            />
          ) : (
            <button type="button" className="sidebar-entry sidebar-entry--muted" onClick={() => setAdding(true)} data-testid="new-folder">
              <FolderPlus size={16} />
              <span className="sidebar-entry__name">{t("newFolder")}</span>
            </button>
          )}
        </li>
      </ul>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          entries={[
            { label: t("rename"), onSelect: () => setRenaming(menu.folder.id) },
            { label: t("exportPack"), disabled: !props.onExportFolder, onSelect: () => props.onExportFolder?.(menu.folder) },
            { label: t("delete"), danger: true, divider: true, onSelect: () => props.onDeleteFolder(menu.folder) },
          ]}
        />
      )}
    </nav>
  );
}
