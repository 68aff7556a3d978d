// The explorer's git views: the branch row above its tabs and the "Git" tab with the working-tree
// changes and the recent commits. Menus type git command lines into the terminal; "git restore"
// asks first, since it throws away uncommitted work.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { ArrowDown, ArrowUp, ChevronDown, ChevronRight, Copy, GitBranch, RefreshCw } from "lucide-react";
import { toast } from "../../app/toastStore";
import { errorText } from "../../lib/bridge";
import { clipboard } from "../../lib/host";
import { gitApi, type CommitFileChange, type GitFileChange } from "../../lib/api/git";
import { captureErrorWithContext } from "../reporting/crashReporting";
import { ContextMenu, type MenuEntry } from "../library/ContextMenu";
import { SettingsConfirmDialog, type ConfirmRequest } from "../settings/controls";
import { shellQuote } from "../terminal/shellText";
import { writeToCurrentSession } from "../terminal/terminalWrites";
import { baseName, changeMark, CHANGES_PAGE, commitAge, commitFileMark, matchingCommits, orderedChanges, parentDir, type CommitRecord } from "./filesModel";
import { useGitStore } from "./gitStore";

export async function copyText(text: string): Promise<void> {
  await clipboard.writeText(text).catch((error: unknown) => console.error("[explorer] clipboard write failed:", error));
}

/** A failed diff-window request: reported with its context and shown. */
function reportFailure(context: string) {
  return (error: unknown) => {
    captureErrorWithContext(error, { context });
    toast.error(errorText(error));
  };
}

export function GitHeaderRow({ onShowGit }: { onShowGit: () => void }) {
  const { t } = useTranslation("terminal");
  const status = useGitStore((state) => state.status);
  if (!status?.isRepo) return null;
  const changed = status.files.length;
  return (
    <div className="git-row" data-testid="git-row">
      <GitBranch size={12} aria-hidden />
      <span className="git-row__branch">{status.branch}</span>
      {status.ahead > 0 && (
        <span title={t("filePanel.ahead", { count: status.ahead })}>
          <ArrowUp size={12} aria-hidden />
          {status.ahead}
        </span>
      )}
      {status.behind > 0 && (
        <span title={t("filePanel.behind", { count: status.behind })}>
          <ArrowDown size={12} aria-hidden />
          {status.behind}
        </span>
      )}
      {changed > 0 && (
        <button type="button" className="git-row__changed" title={t("filePanel.changed", { count: changed })} onClick={onShowGit}>
          {t("filePanel.changed", { count: changed })}
        </button>
      )}
    </div>
  );
}

function Mark({ letter, colour }: { letter: string; colour: string }) {
  return <span className={`git-mark git-mark--${colour}`}>{letter}</span>;
}

export function GitTab({ directory, filter }: { directory: string; filter: string }) {
  const { t } = useTranslation("terminal");
  const status = useGitStore((state) => state.status);
  const commits = useGitStore((state) => state.commits);
  const isLoading = useGitStore((state) => state.isLoading);
  const [changesOpen, setChangesOpen] = useState(true);
  const [commitsOpen, setCommitsOpen] = useState(true);
  const [shown, setShown] = useState(CHANGES_PAGE);
  const [openCommits, setOpenCommits] = useState<Record<string, CommitFileChange[] | "loading">>({});
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<{ x: number; y: number; entries: MenuEntry[] } | null>(null);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);

  if (!status && isLoading) return <p className="explorer__hint">{t("fileExplorer.loading")}</p>;
  if (!status?.isRepo) return <p className="explorer__hint">{t("filePanel.notRepo")}</p>;
  const root = status.repoRoot;

  const type = (text: string) => void writeToCurrentSession(text).catch((error: unknown) => toast.error(errorText(error)));
  const refresh = () => {
    void useGitStore.getState().refresh(directory);
    void useGitStore.getState().loadLog(directory);
  };

  const openChange = (change: GitFileChange) => {
    gitApi.openDiffWindow(root, change.path).catch((error: unknown) => {
      console.error("[git] openDiffWindow failed:", error);
      type(shellQuote(root ? `${root}/${change.path}` : change.path));
    });
  };

  const changeMenu = (event: React.MouseEvent, change: GitFileChange) => {
    event.preventDefault();
    const quoted = shellQuote(change.path);
    setMenu({
      x: event.clientX,
      y: event.clientY,
      entries: [
        {
          label: t("filePanel.viewDiff"),
          onSelect: () => void gitApi.openDiffWindow(root, change.path).catch(reportFailure("openDiffWindow")),
        },
        { label: t("filePanel.copyPath"), onSelect: () => void copyText(change.path) },
        { label: "git add", divider: true, onSelect: () => type(`git add ${quoted}\n`) },
        {
          label: "git restore",
          danger: true,
          onSelect: () =>
            setConfirm({
              title: t("filePanel.restoreTitle"),
              message: t("filePanel.restoreMessage", { file: change.path }),
              confirmLabel: "git restore",
              destructive: true,
              onConfirm: () => type(`git restore ${quoted}\n`),
            }),
        },
        { label: "git diff", onSelect: () => type(`git diff ${quoted}\n`) },
      ],
    });
  };

  const commitMenu = (event: React.MouseEvent, commit: CommitRecord) => {
    event.preventDefault();
    setMenu({
      x: event.clientX,
      y: event.clientY,
      entries: [
        { label: t("filePanel.copyFullHash"), onSelect: () => void copyText(commit.hash) },
        { label: t("filePanel.copyShortHash"), onSelect: () => void copyText(commit.shortHash) },
        { label: "git show", divider: true, onSelect: () => type(`git show ${commit.shortHash}\n`) },
        { label: "git cherry-pick", onSelect: () => type(`git cherry-pick ${commit.shortHash}\n`) },
      ],
    });
  };

  const toggleCommit = (commit: CommitRecord) => {
    const next = new Set(expanded);
    if (next.has(commit.hash)) next.delete(commit.hash);
    else next.add(commit.hash);
    setExpanded(next);
    if (!next.has(commit.hash) || openCommits[commit.hash]) return;
    setOpenCommits((state) => ({ ...state, [commit.hash]: "loading" }));
    gitApi
      .getCommitFiles(root, commit.hash)
      .then((files) => setOpenCommits((state) => ({ ...state, [commit.hash]: Array.isArray(files) ? files : [] })))
      .catch(() => setOpenCommits((state) => ({ ...state, [commit.hash]: [] })));
  };

  const ordered = orderedChanges(status.files, shown);
  const changeRow = (change: GitFileChange) => {
    const mark = changeMark(change.status);
    const folder = change.path.includes("/") ? `${parentDir(change.path)}/` : "";
    return (
      <li key={`${change.status}:${change.path}`} className="git-change" onContextMenu={(event) => changeMenu(event, change)}>
        <button type="button" className="git-change__main" onClick={() => openChange(change)} data-testid="git-change">
          <Mark {...mark} />
          <span className="git-change__name" title={change.path}>
            {baseName(change.path)}
          </span>
          <span className="git-change__dir">{folder}</span>
          {change.staged && <span className="git-badge">S</span>}
        </button>
        <button type="button" className="git-change__copy" title={t("filePanel.copyPath")} aria-label={t("filePanel.copyPath")} onClick={() => void copyText(change.path)}>
          <Copy size={12} aria-hidden />
        </button>
      </li>
    );
  };
  const visibleCommits = matchingCommits(commits, filter);

  return (
    <div className="git-tab" data-testid="git-tab">
      <div className="git-section">
        <div className="git-section__header">
          <button type="button" onClick={() => setChangesOpen(!changesOpen)} aria-expanded={changesOpen}>
            {changesOpen ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
            {t("filePanel.changes")}
            <span className="git-badge">{status.files.length}</span>
          </button>
          <button type="button" className="icon-button" title={t("filePanel.refresh")} aria-label={t("filePanel.refresh")} onClick={refresh}>
            <RefreshCw size={12} aria-hidden className={isLoading ? "spin" : undefined} />
          </button>
        </div>
        {changesOpen &&
          (status.files.length === 0 ? (
            <p className="explorer__hint">{t("filePanel.clean")}</p>
          ) : (
            <>
              <ul className="git-list">{ordered.tracked.map(changeRow)}</ul>
              {ordered.untracked.length > 0 && (
                <>
                  <div className="git-subheading">
                    {t("filePanel.untracked")} ({ordered.untrackedTotal})
                  </div>
                  <ul className="git-list">{ordered.untracked.map(changeRow)}</ul>
                </>
              )}
              {ordered.shownCount < ordered.total && (
                <button type="button" className="button git-more" onClick={() => setShown(shown + CHANGES_PAGE)}>
                  {t("filePanel.showMore", { shown: ordered.shownCount, total: ordered.total })}
                </button>
              )}
            </>
          ))}
      </div>
      <div className="git-section">
        <div className="git-section__header">
          <button type="button" onClick={() => setCommitsOpen(!commitsOpen)} aria-expanded={commitsOpen}>
            {commitsOpen ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
            {t("filePanel.recentCommits")}
          </button>
        </div>
        {commitsOpen &&
          (visibleCommits.length === 0 ? (
            <p className="explorer__hint">{filter.trim() ? t("filePanel.noMatchingCommits") : t("filePanel.noCommits")}</p>
          ) : (
            <ul className="git-list">
              {visibleCommits.map((commit) => {
                const open = expanded.has(commit.hash);
                const files = openCommits[commit.hash];
                const tooltip = `${commit.message}${commit.body ? `\n\n${commit.body}` : ""}\n\n${commit.author} · ${commit.shortHash}`;
                return (
                  <li key={commit.hash} onContextMenu={(event) => commitMenu(event, commit)}>
                    <button type="button" className="git-commit" title={tooltip} aria-expanded={open} onClick={() => toggleCommit(commit)}>
                      {open ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
                      <code>{commit.shortHash}</code>
                      <span className="git-commit__subject">{commit.message}</span>
                      <span className="git-commit__age">{commitAge(commit.timestamp, Date.now())}</span>
                    </button>
                    {open && (
                      <div className="git-commit__body">
                        {commit.body && <p>{commit.body}</p>}
                        {files === "loading" || files === undefined ? (
                          <p className="explorer__hint">{t("fileExplorer.loading")}</p>
                        ) : files.length === 0 ? (
                          <p className="explorer__hint">{t("filePanel.noFilesChanged")}</p>
                        ) : (
                          <ul className="git-list">
                            {files.map((file) => (
                              <li key={file.path}>
                                <button
                                  type="button"
                                  className="git-change__main"
                                  onClick={() =>
                                    void gitApi
                                      .openCommitDiffWindow(root, commit.hash, file.path)
                                      .catch(reportFailure("openCommitDiffWindow"))
                                  }
                                >
                                  <Mark {...commitFileMark(file.status)} />
                                  <span className="git-change__name" title={file.path}>
                                    {file.path}
                                  </span>
                                </button>
                              </li>
                            ))}
                          </ul>
                        )}
                      </div>
                    )}
                  </li>
                );
              })}
            </ul>
          ))}
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} onClose={() => setMenu(null)} />}
      {confirm && <SettingsConfirmDialog request={confirm} onClose={() => setConfirm(null)} />}
    </div>
  );
}
