// The main window's "/library": views and folders, search and tag filters, the snippet list and
// the detail panel with the snippet editor. Every failing command keeps the lists as they were and
// shows the core's text in a toast; the editor stays open with its input.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { toast } from "../../app/toastStore";
import { isDesktopShell, listen, type UnlistenFn } from "../../lib/bridge";
import { foldersApi, tagsApi } from "../../lib/api";
import { RiskWarningDialog } from "../palette/RiskWarningDialog";
import { exportFolderAsPack } from "../packs/exportPack";
import { detectRisk, needsRiskConfirmation, type RiskRule } from "../palette/riskRules";
import type { Folder, Tag } from "../palette/types";
import { useSettingsStore } from "../settings/settingsStore";
import { selectShowsUpdateBadge, useUpdaterStore } from "../updater/updaterStore";
import { DeleteSnippetDialog, FolderDeleteDialog, TagDeleteDialog } from "./LibraryDialogs";
import { isFolderView, VIEW_ALL, visibleSnippets } from "./libraryModel";
import { LibrarySidebar } from "./LibrarySidebar";
import { LibraryTopBar } from "./LibraryTopBar";
import { SnippetEditor, type FormPatch, type SavedForm } from "./SnippetEditor";
import { SnippetList, type SnippetRowActions } from "./SnippetList";
import { currentView, loadLibraryOnce, readSnippet, reloadOnce, useSnippetsStore, type SnippetRow } from "./snippetsStore";
import { terminalTarget, useTerminalAvailable } from "./terminalTarget";
import { useLibraryAi } from "./useLibraryAi";
import "../palette/palette.css";
import "./library.css";

export const DETAIL_MIN_WIDTH = 320;
export const DETAIL_MAX_WIDTH = 600;
export const DETAIL_START_WIDTH = 384;

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Logs a failure with its text and shows the core's text in a toast. */
function failed(prefix: string) {
  return (error: unknown) => {
    console.error(prefix, error);
    toast.error(errorText(error));
  };
}

const store = () => useSnippetsStore.getState();

function isEditable(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || target.closest("input, textarea, select, [contenteditable]") !== null);
}

/** Swallows Backspace outside text fields while the page is shown, so it never navigates back. */
function useSwallowBackspace() {
  useEffect(() => {
    const swallow = (event: KeyboardEvent) => {
      if (event.key === "Backspace" && !isEditable(event.target)) event.preventDefault();
    };
    document.addEventListener("keydown", swallow);
    return () => document.removeEventListener("keydown", swallow);
  }, []);
}

type DialogState =
  | { kind: "folder"; folder: Folder; count: number }
  | { kind: "tag"; tag: Tag; count: number }
  | { kind: "snippet"; snippet: SnippetRow }
  | { kind: "risk"; rule: RiskRule; command: string };

export function LibraryPage() {
  const { t } = useTranslation("library");
  const navigate = useNavigate();
  const snippets = useSnippetsStore((state) => state.snippets);
  const folders = useSnippetsStore((state) => state.folders);
  const tags = useSnippetsStore((state) => state.tags);
  const selectedId = useSnippetsStore((state) => state.selectedSnippetId);
  const view = useSnippetsStore(currentView);
  const activeTagIds = useSnippetsStore((state) => state.activeTagIds);
  const searchQuery = useSnippetsStore((state) => state.searchQuery);
  const settings = useSettingsStore((state) => state.settings);
  const showUpdateDot = useUpdaterStore(selectShowsUpdateBadge);
  const terminalAvailable = useTerminalAvailable() && isDesktopShell();

  const loaded = useSnippetsStore((state) => state.loadedOnce);
  const [createMode, setCreateMode] = useState(false);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [sidebarOpen, setSidebarOpen] = useState(false);
  const [detailWidth, setDetailWidth] = useState(DETAIL_START_WIDTH);
  const [patch, setPatch] = useState<FormPatch | null>(null);

  useSwallowBackspace();

  // A search in force stays in force: its results cover the whole library too.
  const reload = useCallback(() => {
    const query = store().searchQuery;
    if (query !== "" && isDesktopShell() && store().loadedOnce) {
      return store().search(query).catch(failed("Failed to search snippets:"));
    }
    return store().loadData().catch(failed("Failed to load library:"));
  }, []);

  // On mount: a load of the whole library already on its way (the Commands panel's) is joined.
  useEffect(() => {
    const query = store().searchQuery;
    if (query !== "" && isDesktopShell() && store().loadedOnce) void reload();
    else loadLibraryOnce().catch(failed("Failed to load library:"));
  }, [reload]);

  const rows = useMemo(() => visibleSnippets(snippets, view, activeTagIds), [snippets, view, activeTagIds]);
  // The editor shows the selected snippet's full record while the loaded list holds the snippet.
  const selectedRecord = useSnippetsStore((state) => state.selectedSnippet);
  const listed = useMemo(() => selectedId !== null && snippets.some((snippet) => snippet.id === selectedId), [snippets, selectedId]);
  const selected = listed && selectedRecord?.id === selectedId ? selectedRecord : null;

  // Events of other windows: a snippet to edit, or a library changed elsewhere.
  useEffect(() => {
    if (!isDesktopShell()) return;
    let cancelled = false;
    const unlisteners: UnlistenFn[] = [];
    const keep = (pending: Promise<UnlistenFn>) =>
      pending.then((unlisten) => (cancelled ? unlisten() : unlisteners.push(unlisten)));
    void keep(
      listen<{ snippetId?: string }>("edit-snippet", ({ payload }) => {
        const id = payload?.snippetId;
        console.info("Edit snippet event received:", id);
        if (typeof id !== "string") return;
        setCreateMode(false);
        const state = store();
        state.setSelectedSnippet(id);
        const shown = visibleSnippets(state.snippets, currentView(state), state.activeTagIds).some((s) => s.id === id);
        if (!shown) {
          // The view that hides it gives way to the whole library.
          useSnippetsStore.setState({ activeFolderId: VIEW_ALL, activeTagIds: [], searchQuery: "" });
          void reload();
        }
      }),
    );
    void keep(
      listen("snippets-changed", () => {
        console.info("Snippets changed event received, reloading data");
        void reloadOnce(reload);
      }),
    );
    return () => {
      cancelled = true;
      for (const unlisten of unlisteners) unlisten();
    };
  }, [reload]);

  // ----- sidebar
  function chooseView(id: string) {
    setSidebarOpen(false);
    setCreateMode(false);
    store().setSelectedSnippet(null);
    if (isFolderView(id) && store().searchQuery === "") {
      store().setActiveFolder(id).catch(failed("Failed to load folder snippets:"));
    } else {
      useSnippetsStore.setState({ activeFolderId: id });
      void reload();
    }
  }

  function createFolder(name: string) {
    store().createFolder({ name, sortOrder: store().folders.length }).catch(failed("Failed to create folder:"));
  }

  function renameFolder(folder: Folder, name: string) {
    store().updateFolder(folder.id, { name }).catch(failed("Failed to rename folder:"));
  }

  async function askDeleteFolder(folder: Folder) {
    try {
      const count = isDesktopShell()
        ? await foldersApi.getSnippetCount(folder.id)
        : store().snippets.filter((snippet) => snippet.folderId === folder.id).length;
      setDialog({ kind: "folder", folder, count: Number(count) || 0 });
    } catch (error) {
      failed("Failed to get folder info:")(error);
    }
  }

  async function deleteFolder(folder: Folder, withSnippets: boolean) {
    setDialog(null);
    const wasActive = store().activeFolderId === folder.id;
    try {
      await store().deleteFolder(folder.id, withSnippets);
      if (wasActive) {
        useSnippetsStore.setState({ activeFolderId: VIEW_ALL });
        await reload();
      }
    } catch (error) {
      failed("Failed to delete folder:")(error);
      void reload();
    }
  }

  // ----- top bar
  function search(text: string) {
    store().setSearchQuery(text);
    if (!isDesktopShell()) return;
    void reload();
  }

  function renameTag(tag: Tag, name: string) {
    store().updateTag(tag.id, { name }).catch(failed("Failed to rename tag:"));
  }

  async function askDeleteTag(tag: Tag) {
    try {
      const count = isDesktopShell()
        ? await tagsApi.getSnippetCount(tag.id)
        : store().snippets.filter((snippet) => snippet.tagIds.includes(tag.id)).length;
      setDialog({ kind: "tag", tag, count: Number(count) || 0 });
    } catch (error) {
      failed("Failed to get tag info:")(error);
    }
  }

  function deleteTag(tag: Tag) {
    setDialog(null);
    store().deleteTag(tag.id).catch(failed("Failed to delete tag:"));
  }

  // ----- snippets
  function select(snippet: SnippetRow) {
    setCreateMode(false);
    store().setSelectedSnippet(snippet.id);
  }

  function startCreate() {
    store().setSelectedSnippet(null);
    setCreateMode(true);
  }

  function closeEditor() {
    setCreateMode(false);
    store().setSelectedSnippet(null);
  }

  async function duplicate(row: SnippetRow) {
    try {
      const snippet = await readSnippet(row.id);
      const copy = await store().createSnippet({
        title: `${snippet.title} (copy)`,
        command: snippet.command,
        folderId: snippet.folderId,
        tagIds: [...snippet.tagIds],
        notes: snippet.notes,
        variables: snippet.variables ?? [],
      });
      setCreateMode(false);
      store().selectRecord(copy);
    } catch (error) {
      failed("Failed to duplicate snippet:")(error);
    }
  }

  function togglePin(snippet: SnippetRow) {
    store().toggleSnippetPin(snippet.id).catch(failed("Failed to toggle pin:"));
  }

  function deleteSnippet(snippet: SnippetRow) {
    setDialog(null);
    store().deleteSnippet(snippet.id).catch(failed("Failed to delete snippet:"));
  }

  async function save(form: SavedForm) {
    try {
      if (createMode) {
        await store().createSnippet({
          title: form.title,
          command: form.command,
          ...(form.folderId ? { folderId: form.folderId } : {}),
          tagIds: form.tagIds,
          notes: form.notes,
          ...(form.variables ? { variables: form.variables } : {}),
        });
        setCreateMode(false);
      } else if (selectedId) {
        await store().updateSnippet(selectedId, form);
      }
      store().setSelectedSnippet(null);
    } catch (error) {
      failed("Failed to save snippet:")(error);
    }
  }

  async function createTag(name: string): Promise<Tag | null> {
    try {
      return await store().createTag({ name });
    } catch (error) {
      failed("Failed to create tag:")(error);
      return null;
    }
  }

  // ----- Run in Terminal: a critical or high command asks first.
  function runInTerminal(command: string, confirmed = false) {
    const target = terminalTarget();
    if (!target) return;
    const rule = detectRisk(command);
    if (!confirmed && rule && needsRiskConfirmation(rule.level)) {
      setDialog({ kind: "risk", rule, command });
      return;
    }
    setDialog(null);
    target
      .run(`${command}\n`)
      .then(() => navigate("/"))
      .catch(failed("Failed to run in terminal:"));
  }

  // ----- AI
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const ai = useLibraryAi({
    currentNotes: () => selectedRef.current?.notes ?? "",
    save: async (change) => {
      const current = selectedRef.current;
      if (!current) throw "No snippet selected";
      await store().updateSnippet(current.id, change);
      setPatch((previous) => ({ nonce: (previous?.nonce ?? 0) + 1, values: change }));
    },
  });

  const runInTerminalRef = useRef(runInTerminal);
  runInTerminalRef.current = runInTerminal;
  const rowActions = useRef<SnippetRowActions>({} as SnippetRowActions);
  Object.assign(rowActions.current, {
    onSelect: select,
    onTogglePin: togglePin,
    onDuplicate: (snippet: SnippetRow) => void duplicate(snippet),
    onDelete: (snippet: SnippetRow) => setDialog({ kind: "snippet", snippet }),
  });
  const stableActions = useMemo<SnippetRowActions>(
    () => ({
      onSelect: (s) => rowActions.current.onSelect(s),
      onTogglePin: (s) => rowActions.current.onTogglePin(s),
      onDuplicate: (s) => rowActions.current.onDuplicate(s),
      onDelete: (s) => rowActions.current.onDelete(s),
      ...(terminalAvailable ? { onRun: (s: SnippetRow) => runInTerminalRef.current(s.command) } : {}),
    }),
    [terminalAvailable],
  );
  // ----- detail panel width
  function startResize(event: ReactPointerEvent<HTMLDivElement>) {
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = detailWidth;
    const move = (moved: PointerEvent) => {
      const width = startWidth + (startX - moved.clientX);
      setDetailWidth(Math.min(DETAIL_MAX_WIDTH, Math.max(DETAIL_MIN_WIDTH, width)));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  }

  if (!loaded) {
    return (
      <main className="library library--loading" data-testid="view-library">
        <p className="muted">{t("loading")}</p>
      </main>
    );
  }

  const editorOpen = createMode || selected !== null;
  const editorKey = createMode ? `new:${view}` : (selected?.id ?? "none");

  return (
    <main className={`library${sidebarOpen ? " library--sidebar-open" : ""}`} data-testid="view-library">
      <div className="library__backdrop" onClick={() => setSidebarOpen(false)} />
      <LibrarySidebar
        folders={folders}
        view={view}
        onBack={() => void navigate("/")}
        onChoose={chooseView}
        onCreateFolder={createFolder}
        onRenameFolder={renameFolder}
        onDeleteFolder={(folder) => void askDeleteFolder(folder)}
        onExportFolder={(folder) => void exportFolderAsPack(folder.id, folders, t)}
      />
      <div className="library__main">
        <LibraryTopBar
          query={searchQuery}
          tags={tags}
          activeTagIds={activeTagIds}
          showUpdateDot={showUpdateDot}
          onOpenMenu={() => setSidebarOpen(true)}
          onSearch={search}
          onToggleTag={(id) => store().toggleTag(id)}
          onRenameTag={renameTag}
          onDeleteTag={(tag) => void askDeleteTag(tag)}
          onOpenSettings={() => void navigate("/settings")}
        />
        <div className="library__content">
          <SnippetList
            rows={rows}
            tags={tags}
            selectedId={selectedId}
            paletteShortcut={settings.hotkeyOpenPalette}
            resetKey={`${view}\n${searchQuery}\n${activeTagIds.join(",")}`}
            actions={stableActions}
            onNew={startCreate}
          />
          <aside
            className={`library__detail${editorOpen ? " library__detail--open" : ""}`}
            style={{ width: detailWidth }}
            onKeyDown={(event) => {
              if (event.key === "Escape" && editorOpen && !dialog) closeEditor();
            }}
          >
            <div className="library__resizer" title={t("detail.resize")} aria-hidden="true" onPointerDown={startResize} />
            {editorOpen ? (
              <SnippetEditor
                key={editorKey}
                snippet={createMode ? null : selected}
                createMode={createMode}
                defaultFolderId={isFolderView(view) ? view : null}
                folders={folders}
                tags={tags}
                aiEnabled={settings.aiEnabled}
                canRunInTerminal={terminalAvailable}
                patch={patch}
                onSave={(form) => void save(form)}
                onCancel={closeEditor}
                onDelete={() => selected && setDialog({ kind: "snippet", snippet: selected })}
                onDuplicate={() => selected && void duplicate(selected)}
                onTogglePin={() => selected && togglePin(selected)}
                onCreateTag={createTag}
                onExplain={(command, language) => ai.ask("explain", command, language)}
                onOptimize={(command, language) => ai.ask("optimize", command, language)}
                onRunInTerminal={(command) => runInTerminal(command)}
              />
            ) : (
              <div className="empty-state library__no-selection">
                <span className="library__glyph" aria-hidden="true">
                  {"</>"}
                </span>
                <p className="muted">{t("detail.noSelection")}</p>
              </div>
            )}
          </aside>
        </div>
      </div>

      {dialog?.kind === "folder" && (
        <FolderDeleteDialog
          folder={dialog.folder}
          count={dialog.count}
          onDelete={(withSnippets) => void deleteFolder(dialog.folder, withSnippets)}
          onCancel={() => setDialog(null)}
        />
      )}
      {dialog?.kind === "tag" && (
        <TagDeleteDialog tag={dialog.tag} count={dialog.count} onDelete={() => deleteTag(dialog.tag)} onCancel={() => setDialog(null)} />
      )}
      {dialog?.kind === "snippet" && (
        <DeleteSnippetDialog snippet={dialog.snippet} onDelete={() => deleteSnippet(dialog.snippet)} onCancel={() => setDialog(null)} />
      )}
      <div className="library-risk">
        <RiskWarningDialog
          open={dialog?.kind === "risk"}
          rule={dialog?.kind === "risk" ? dialog.rule : null}
          command={dialog?.kind === "risk" ? dialog.command : ""}
          onConfirm={() => dialog?.kind === "risk" && runInTerminal(dialog.command, true)}
          onCancel={() => setDialog(null)}
        />
      </div>
      {ai.dialogs}
    </main>
  );
}
