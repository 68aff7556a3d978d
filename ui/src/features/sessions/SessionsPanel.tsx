// The "sessions" side panel: every coding-agent session the tracker finds, grouped by project,
// the ones running in a pane marked live, one session in detail with resume, and the dashboard.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, startTransition, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Check, ChevronDown, ChevronRight, Copy, Folder, Loader2, Pencil, RefreshCw, SquareTerminal, X } from "lucide-react";
import { useWindowedRows, WINDOW_KEY_ATTRIBUTE } from "../../components/windowedRows";
import { agentTrackerApi } from "../../lib/api";
import { clipboard } from "../../lib/host";
import { isDesktopShell } from "../../lib/bridge";
import { agentEmoji, agentAutoApproveFlag, getAgentDefinition } from "../agents/agentDefinitions";
import { ChannelSelector } from "../agents/ChannelSelector";
import { NO_CHANNELS, type ChannelSelection } from "../agents/channelLaunch";
import { formatCost, shortModelLabel } from "../agents/formatters";
import { useSettingsStore } from "../settings/settingsStore";
import { InlineNameInput } from "../library/InlineNameInput";
import { findLeaf, leavesOf, tabHasSession } from "../terminal/paneTree";
import { useActiveSessionId, useTerminalStore } from "../terminal/terminalStore";
import { lookupLiveSessionFile } from "../terminal/agentSessionFiles";
import {
  DETAIL_REFRESH_MS,
  LIVE_MAP_MS,
  PAGE_SIZE,
  SCAN_LIMIT,
  buildLiveMap,
  cleanPrompt,
  currentWorkspaceKey,
  displayPath,
  formatDuration,
  groupRows,
  groupSessions,
  homeFromSessionFiles,
  matchesSearch,
  orderSessions,
  projectKey,
  projectLabel,
  projectMenu,
  relativeStart,
  resumeLine,
  secondLine,
  sessionTitle,
  timeOfDay,
  toSessionDetail,
  toSessionInfo,
  userPrompts,
  type AgentSessionInfo,
  type GroupRow,
  type SessionDetail,
  type SessionGroup,
} from "./sessionsModel";
import "./sessions.css";

/** Height of a session row not drawn yet. */
const ROW_ESTIMATE = 62;

const AgentDashboard = lazy(() => import("./AgentDashboard"));

const TIMELINE_EMOJI: Record<string, string> = { explore: "🔍", plan: "📋", implement: "🔨", test: "✅", deploy: "🚀", fix: "🐛" };

/** Brings the pane that runs terminal session `terminalId` to the front and focuses it. */
export function focusTerminal(terminalId: string): void {
  const store = useTerminalStore.getState();
  const tab = store.tabs.find((candidate) => tabHasSession(candidate, terminalId));
  if (!tab) return;
  store.setActiveTab(tab.id);
  const leaf = leavesOf(tab.root).find((candidate) => candidate.sessionId === terminalId);
  if (leaf && findLeaf(tab.root, leaf.id)) useTerminalStore.getState().setFocusedPane(tab.id, leaf.id);
}

/** Types `line` into the active terminal, or into a new one when `newTab` or there is none. */
export async function runResume(line: string, sessionFile: string, newTab: boolean): Promise<void> {
  const store = useTerminalStore.getState();
  const active = store.activeSessionId;
  if (!newTab && active && store.sessions.some((session) => session.id === active)) {
    store.setAgentSessionFile(active, sessionFile);
    await store.writeToSession(active, `${line}\n`);
    return;
  }
  const created = await store.createSession(useSettingsStore.getState().settings.terminalShell || undefined);
  if (!created) return;
  useTerminalStore.getState().setAgentSessionFile(created.id, sessionFile);
  useTerminalStore.getState().setPendingCommand(created.id, `${line}\n`);
}

function useCopied(): [string | null, (key: string, text: string) => void] {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [
    copied,
    (key, text) => {
      void clipboard.writeText(text);
      setCopied(key);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(null), 1500);
    },
  ];
}

function Collapsible({ title, initiallyOpen, children }: { title: string; initiallyOpen: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(initiallyOpen);
  return (
    <section className="session-detail__section">
      <button type="button" className="session-detail__toggle" aria-expanded={open} onClick={() => setOpen((value) => !value)}>
        {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
        {title}
      </button>
      {open && children}
    </section>
  );
}

/** The drawn rows gathered back into their groups. */
function drawnGroups(rows: readonly GroupRow[]): { group: SessionGroup; rows: GroupRow[] }[] {
  const drawn: { group: SessionGroup; rows: GroupRow[] }[] = [];
  for (const row of rows) {
    const last = drawn[drawn.length - 1];
    if (last && last.group === row.group) last.rows.push(row);
    else drawn.push({ group: row.group, rows: [row] });
  }
  return drawn;
}

export function SessionsPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation("terminal");
  const focusedId = useActiveSessionId();
  const activity = useTerminalStore((state) => state.sessionActivity);
  const focusedSession = useTerminalStore((state) => state.sessions.find((session) => session.id === focusedId));
  const focusedActivity = focusedId ? activity[focusedId] : undefined;
  const agentType = focusedActivity?.agentType ?? null;
  const workingDirectory = focusedActivity?.agentCwd || focusedSession?.workingDirectory || "";

  const [tab, setTab] = useState<"sessions" | "dashboard">("sessions");
  const [dashboardOpened, setDashboardOpened] = useState(false);
  const [sessions, setSessions] = useState<AgentSessionInfo[]>([]);
  const [loading, setLoading] = useState(true);
  const [names, setNames] = useState<Record<string, string>>({});
  const [liveMap, setLiveMap] = useState<Map<string, string>>(new Map());
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [detail, setDetail] = useState<SessionDetail | null>(null);
  const [detailLoading, setDetailLoading] = useState(false);
  const [detailFailed, setDetailFailed] = useState(false);
  const [pageSize, setPageSize] = useState(PAGE_SIZE);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [now, setNow] = useState(() => Date.now());

  const scan = () => {
    setLoading(true);
    agentTrackerApi
      .scanSessions(undefined, undefined, SCAN_LIMIT)
      .then((answer) => {
        const list = (Array.isArray(answer) ? answer : []).map(toSessionInfo).filter((session): session is AgentSessionInfo => session !== null);
        startTransition(() => {
          setSessions(list);
          setNow(Date.now());
        });
      })
      .catch((failure: unknown) => console.error("Failed to load sessions:", failure))
      .finally(() => setLoading(false));
  };

  useEffect(() => {
    scan();
    agentTrackerApi
      .getSessionNames()
      .then((answer) => setNames(answer && typeof answer === "object" ? { ...answer } : {}))
      .catch((failure: unknown) => console.error("[session] Failed to load session names:", failure));
  }, []);

  // The live map: rebuilt every ten seconds and whenever the panes' agent activity changes.
  useEffect(() => {
    if (!isDesktopShell()) return;
    let current = true;
    const pass = () => {
      void buildLiveMap(
        useTerminalStore.getState().sessionActivity,
        lookupLiveSessionFile,
        (terminalId, file) => useTerminalStore.getState().setAgentSessionFile(terminalId, file),
      ).then((map) => {
        if (current) setLiveMap(map);
      });
    };
    pass();
    const timer = setInterval(pass, LIVE_MAP_MS);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [activity]);

  const isLive = (session: AgentSessionInfo) => liveMap.has(session.sessionFile);
  const home = useMemo(() => homeFromSessionFiles(sessions), [sessions]);
  const current = useMemo(() => currentWorkspaceKey(sessions, workingDirectory), [sessions, workingDirectory]);
  const filtered = useMemo(
    () =>
      orderSessions(
        sessions.filter((session) => matchesSearch(session, names[session.id], search) && (filter === null || projectKey(session) === filter)),
        (session) => liveMap.has(session.sessionFile),
      ),
    [sessions, names, search, filter, liveMap],
  );
  const shown = filtered.slice(0, pageSize);
  const groups = groupSessions(shown, isLive, current);
  const rows = groupRows(groups);
  const rowWindow = useWindowedRows({ count: rows.length, keyOf: (index) => rows[index]?.key ?? "", estimate: ROW_ESTIMATE });
  const { scrollToIndex } = rowWindow;
  const latestRows = useRef(rows);
  latestRows.current = rows;
  const groupsElement = useRef<HTMLDivElement>(null);
  // Back from a session's detail, the list shows the row that was opened.
  const lastOpened = useRef<string | null>(null);
  const latestScrollToIndex = useRef(scrollToIndex);
  latestScrollToIndex.current = scrollToIndex;
  useEffect(() => {
    if (selectedId !== null) {
      lastOpened.current = selectedId;
      return;
    }
    const index = latestRows.current.findIndex((row) => row.kind === "session" && row.session.id === lastOpened.current);
    if (index >= 0) latestScrollToIndex.current(index);
  }, [selectedId]);

  // Up and Down move between the rows; the row beyond the drawn ones is drawn first.
  const moveFocus = useCallback(
    (event: ReactKeyboardEvent<HTMLDivElement>) => {
      if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
      const id = (event.target as HTMLElement).closest<HTMLElement>("[data-session-id]")?.dataset.sessionId;
      const all = latestRows.current;
      const index = all.findIndex((row) => row.kind === "session" && row.session.id === id);
      if (index < 0) return;
      const step = event.key === "ArrowDown" ? 1 : -1;
      let next = index + step;
      while (next >= 0 && next < all.length && all[next]!.kind !== "session") next += step;
      const target = all[next];
      if (target?.kind !== "session") return;
      event.preventDefault();
      scrollToIndex(next);
      const focusNext = () =>
        [...(groupsElement.current?.querySelectorAll<HTMLElement>("[data-session-id]") ?? [])]
          .find((element) => element.dataset.sessionId === target.session.id)
          ?.querySelector<HTMLElement>(".session-row__main")
          ?.focus();
      focusNext();
      requestAnimationFrame(focusNext);
    },
    [scrollToIndex],
  );
  const projects = projectMenu(sessions, isLive, current);
  const selected = sessions.find((session) => session.id === selectedId) ?? null;
  const selectedLive = selected ? isLive(selected) : false;

  const loadDetail = (session: AgentSessionInfo, quiet: boolean) =>
    agentTrackerApi
      .getEnrichedSessionDetail(session.sessionFile)
      .then((answer) => {
        setDetail(toSessionDetail(answer));
        setDetailFailed(false);
      })
      .catch((failure: unknown) => {
        if (quiet) return;
        console.error("Failed to load session detail:", failure);
        setDetailFailed(true);
      })
      .finally(() => {
        if (!quiet) setDetailLoading(false);
      });

  const select = (session: AgentSessionInfo) => {
    if (session.id === selectedId) {
      setSelectedId(null);
      setDetail(null);
      return;
    }
    setSelectedId(session.id);
    setDetail(null);
    setDetailFailed(false);
    setDetailLoading(true);
    void loadDetail(session, false);
  };

  useEffect(() => {
    if (!selected || !selectedLive) return;
    const timer = setInterval(() => void loadDetail(selected, true), DETAIL_REFRESH_MS);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected?.id, selectedLive]);

  const chooseFilter = (key: string | null) => {
    setFilter(key);
    setPageSize(PAGE_SIZE);
    setMenuOpen(false);
  };

  const rename = (session: AgentSessionInfo, text: string) => {
    const name = text.trim();
    setNames((known) => {
      const next = { ...known };
      if (name) next[session.id] = name;
      else delete next[session.id];
      return next;
    });
    agentTrackerApi.setSessionName(session.id, name).catch((failure: unknown) => console.error("[session] Failed to save session name:", failure));
  };

  const goButton = (session: AgentSessionInfo) => {
    const terminalId = liveMap.get(session.sessionFile);
    if (!terminalId) return null;
    return (
      <button
        type="button"
        className="icon-button session-go"
        title={t("sessions.goToTerminal")}
        aria-label={t("sessions.goToTerminal")}
        onClick={(event) => {
          event.stopPropagation();
          focusTerminal(terminalId);
        }}
      >
        <SquareTerminal size={14} aria-hidden />
      </button>
    );
  };

  const remaining = filtered.length - shown.length;
  const list = (
    <>
      {projects.length > 1 && (
        <div className="sessions-filter">
          <div className="sessions-filter__menu-anchor">
            <button type="button" className="button sessions-button" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen((open) => !open)}>
              <Folder size={14} aria-hidden />
              {filter === null ? t("sessions.allWorkspaces") : (projectLabel(filter) ?? t("sessions.unknownProject"))}
              <ChevronDown size={14} aria-hidden />
            </button>
            {menuOpen && (
              <ProjectMenu onDismiss={() => setMenuOpen(false)}>
                <button type="button" role="menuitemradio" aria-checked={filter === null} className="sessions-menu__item" onClick={() => chooseFilter(null)}>
                  <span className="sessions-menu__check">{filter === null && <Check size={14} aria-hidden />}</span>
                  <span className="sessions-menu__label">{t("sessions.allWorkspaces")}</span>
                  <span className="sessions-muted">{sessions.length}</span>
                </button>
                {projects.map((project) => (
                  <button
                    key={project.key}
                    type="button"
                    role="menuitemradio"
                    aria-checked={filter === project.key}
                    className="sessions-menu__item"
                    onClick={() => chooseFilter(project.key)}
                  >
                    <span className="sessions-menu__check">{filter === project.key && <Check size={14} aria-hidden />}</span>
                    <Folder size={14} className={project.live ? "sessions-live-colour" : undefined} aria-hidden />
                    <span className="sessions-menu__label">
                      {projectLabel(project.key) ?? t("sessions.unknownProject")}
                      {project.key === current && " ←"}
                      <span className="sessions-muted sessions-menu__path">{displayPath(project.key, home)}</span>
                    </span>
                    <span className="sessions-muted">{project.count}</span>
                  </button>
                ))}
              </ProjectMenu>
            )}
          </div>
          {filter !== null && (
            <button type="button" className="button sessions-button" onClick={() => chooseFilter(null)}>
              {t("sessions.clearFilter")}
            </button>
          )}
          {current !== null && filter !== current && (
            <button type="button" className="button sessions-button" onClick={() => chooseFilter(current)}>
              {t("sessions.currentWorkspace")}
            </button>
          )}
        </div>
      )}
      {loading && sessions.length === 0 ? (
        <div className="sessions-loading" role="status">
          <Loader2 size={16} className="sessions-spin" aria-hidden />
        </div>
      ) : shown.length === 0 ? (
        <p className="sessions-empty">{search.trim() ? t("sessions.noMatchingSessions") : t("sessions.noSessionsFound")}</p>
      ) : (
        <div ref={groupsElement} className="sessions-groups" onKeyDown={moveFocus}>
          <div style={{ paddingTop: rowWindow.padTop, paddingBottom: rowWindow.padBottom }}>
          {drawnGroups(rows.slice(rowWindow.start, rowWindow.end)).map(({ group, rows: groupRowsDrawn }) => (
            <section key={group.key} className="sessions-group" aria-label={projectLabel(group.key) ?? t("sessions.unknownProject")}>
              {groupRowsDrawn.map((row) =>
                row.kind === "gap" ? (
                  <div key={row.key} className="sessions-group__gap" aria-hidden {...{ [WINDOW_KEY_ATTRIBUTE]: row.key }} />
                ) : row.kind === "header" ? (
                  <header key={row.key} className="sessions-group__header" {...{ [WINDOW_KEY_ATTRIBUTE]: row.key }}>
                    <Folder size={14} className={group.key === current ? "sessions-current-colour" : group.live ? "sessions-live-colour" : undefined} aria-hidden />
                    <span className="sessions-group__label">{projectLabel(group.key) ?? t("sessions.unknownProject")}</span>
                    {group.key === current && <span className="sessions-badge">{t("sessions.current")}</span>}
                    <span className="sessions-muted sessions-group__path">{displayPath(group.key, home)}</span>
                    <span className="sessions-muted">{group.sessions.length}</span>
                    {group.cost > 0 && <span className="sessions-muted">{formatCost(group.cost)}</span>}
                  </header>
                ) : null,
              )}
              {groupRowsDrawn.some((row) => row.kind === "session") && (
              <ul className="sessions-rows">
                {groupRowsDrawn.map((row) => {
                  if (row.kind !== "session") return null;
                  const session = row.session;
                  const live = isLive(session);
                  const second = secondLine(session, names[session.id]);
                  return (
                    <li
                      key={session.id}
                      className={`session-row${row.first ? "" : " session-row--follows"}`}
                      data-live={live || undefined}
                      data-session-id={session.id}
                      {...{ [WINDOW_KEY_ATTRIBUTE]: row.key }}
                    >
                      <button type="button" className="session-row__main" onClick={() => select(session)}>
                        <span className="session-row__icon" aria-hidden>
                          {agentEmoji(session.agentType)}
                        </span>
                        <span className="session-row__text">
                          <span className="session-row__title">
                            {live && <span className="session-live-dot" aria-hidden />}
                            {sessionTitle(session, names[session.id])}
                          </span>
                          {second && <span className="session-row__second">{second}</span>}
                          <span className="session-row__meta">
                            {live && <span className="sessions-live-colour">{t("sessions.live")}</span>}
                            <span>{shortModelLabel(session.modelName)}</span>
                            <span>{formatCost(session.estimatedCostUsd)}</span>
                            <span>{formatDuration(session.startedAt, session.endedAt, now)}</span>
                            <span>{relativeStart(session.startedAt, now, "Unknown")}</span>
                          </span>
                        </span>
                      </button>
                      {goButton(session)}
                    </li>
                  );
                })}
              </ul>
              )}
            </section>
          ))}
          </div>
          {remaining > 0 && (
            <button type="button" className="button sessions-more" onClick={() => setPageSize((size) => size + PAGE_SIZE)}>
              {t("sessionsTab.loadMore", { count: remaining })}
            </button>
          )}
        </div>
      )}
    </>
  );

  const chips = (
    <div className="session-chips" role="listbox" aria-label={t("sessions.sessions")}>
      {shown.map((session) => {
        const live = isLive(session);
        return (
          <div key={session.id} className="session-chip" role="option" aria-selected={session.id === selectedId} data-selected={session.id === selectedId || undefined}>
            <button type="button" className="session-chip__main" onClick={() => select(session)}>
              <span aria-hidden>{agentEmoji(session.agentType)}</span>
              {live && <span className="session-live-dot" aria-hidden />}
              <span className="session-chip__title">{sessionTitle(session, names[session.id])}</span>
              <span className="sessions-muted">{formatCost(session.estimatedCostUsd)}</span>
            </button>
            {goButton(session)}
          </div>
        );
      })}
      {remaining > 0 && (
        <button type="button" className="button sessions-button" onClick={() => setPageSize((size) => size + PAGE_SIZE)}>
          {t("sessions.nMore", { count: remaining })}
        </button>
      )}
    </div>
  );

  return (
    <section className="sessions-panel" aria-label={t("panels.sessions")}>
      <header className="sessions-panel__header">
        <div className="sessions-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === "sessions"} className="sessions-tab" onClick={() => setTab("sessions")}>
            {t("sessions.sessions")}
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={tab === "dashboard"}
            className="sessions-tab"
            onClick={() => {
              setTab("dashboard");
              setDashboardOpened(true);
            }}
          >
            {t("sessions.dashboard")}
          </button>
        </div>
        {tab === "sessions" && (
          <>
            <input
              className="sessions-search"
              type="search"
              value={search}
              placeholder={t("sessions.search")}
              aria-label={t("sessions.search")}
              onChange={(event) => {
                setSearch(event.target.value);
                setPageSize(PAGE_SIZE);
              }}
            />
            <button type="button" className="icon-button" title={t("sessions.refresh")} aria-label={t("sessions.refresh")} disabled={loading} onClick={scan}>
              <RefreshCw size={16} className={loading ? "sessions-spin" : undefined} aria-hidden />
            </button>
          </>
        )}
        <span className="sessions-spacer" />
        <button type="button" className="icon-button" title={t("specPanel.close")} aria-label={t("specPanel.close")} onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
      </header>
      <div className="sessions-panel__body" hidden={tab !== "sessions"} ref={rowWindow.scrollerRef}>
        {selected ? (
          <>
            {chips}
            {detailLoading ? (
              <div className="sessions-loading" role="status">
                <Loader2 size={16} className="sessions-spin" aria-hidden />
              </div>
            ) : detailFailed ? (
              <p className="sessions-error" role="alert">
                {t("sessions.failedToLoadDetail")}
              </p>
            ) : detail ? (
              <SessionDetailView
                key={selected.id}
                session={selected}
                detail={detail}
                live={selectedLive}
                name={names[selected.id]}
                onRename={(text) => rename(selected, text)}
                now={now}
              />
            ) : null}
          </>
        ) : (
          list
        )}
      </div>
      {dashboardOpened && (
        <div className="sessions-panel__body" hidden={tab !== "dashboard"}>
          <Suspense
            fallback={
              <div className="sessions-loading" role="status">
                <Loader2 size={16} className="sessions-spin" aria-hidden />
              </div>
            }
          >
            <AgentDashboard agentType={agentType} workingDirectory={workingDirectory} />
          </Suspense>
        </div>
      )}
    </section>
  );
}

function ProjectMenu({ children, onDismiss }: { children: ReactNode; onDismiss: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) onDismiss();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onDismiss();
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [onDismiss]);
  return (
    <div ref={ref} className="sessions-menu" role="menu">
      {children}
    </div>
  );
}

function SessionDetailView({
  session,
  detail,
  live,
  name,
  onRename,
  now,
}: {
  session: AgentSessionInfo;
  detail: SessionDetail;
  live: boolean;
  name: string | undefined;
  onRename: (text: string) => void;
  now: number;
}) {
  const { t } = useTranslation("terminal");
  const [editing, setEditing] = useState(false);
  const [copied, copy] = useCopied();
  const [skip, setSkip] = useState(false);
  const [channels, setChannels] = useState<ChannelSelection>(NO_CHANNELS);
  const [newestFirst, setNewestFirst] = useState(true);
  const flag = agentAutoApproveFlag(session.agentType);
  const canResume = Boolean(getAgentDefinition(session.agentType)?.resumeCommand);
  const resume = (newTab: boolean) => {
    const line = resumeLine(session, skip, channels);
    if (line) void runResume(line, session.sessionFile, newTab);
  };
  const prompts = userPrompts(detail.messages);
  const ordered = prompts.map((message, index) => ({ message, index })).filter(({ message }) => cleanPrompt(message.content) !== null);
  if (newestFirst) ordered.reverse();
  const topTool = detail.toolUsage[0]?.count ?? 0;
  const project = projectLabel(projectKey(session));

  return (
    <div className="session-detail">
      <div className="session-detail__name">
        {editing ? (
          <InlineNameInput
            initial={name ?? ""}
            placeholder={t("sessions.sessionNamePlaceholder")}
            saveOnBlur
            allowEmpty
            onSave={(text) => {
              setEditing(false);
              onRename(text);
            }}
            onCancel={() => setEditing(false)}
          />
        ) : (
          <>
            <span className={name ? "session-detail__named" : "sessions-muted"}>{name ?? t("sessions.noName")}</span>
            <button
              type="button"
              className="icon-button"
              title={t("sessions.renameSession")}
              aria-label={t("sessions.renameSession")}
              onClick={() => setEditing(true)}
            >
              <Pencil size={14} aria-hidden />
            </button>
          </>
        )}
      </div>
      <div className="session-detail__id">
        <code>{session.id}</code>
        <button type="button" className="icon-button" title={t("sessions.copySessionId")} aria-label={t("sessions.copySessionId")} onClick={() => copy("id", session.id)}>
          {copied === "id" ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
        </button>
      </div>
      <div className={`session-card${live ? " session-card--live" : ""}`}>
        {session.summary && (
          <h3 className="session-card__title">
            {session.summary}
            {live && <span className="sessions-badge sessions-badge--live">{t("sessions.live")}</span>}
          </h3>
        )}
        <div className="session-card__figures">
          {detail.impact.filesChanged > 0 && <span>{t("sessions.nFiles", { count: detail.impact.filesChanged })}</span>}
          {detail.impact.linesAdded > 0 && <span className="sessions-added">+{detail.impact.linesAdded}</span>}
          {detail.impact.linesRemoved > 0 && <span className="sessions-removed">-{detail.impact.linesRemoved}</span>}
          <span>{formatCost(session.estimatedCostUsd)}</span>
        </div>
        <div className="session-card__meta sessions-muted">
          <span>{formatDuration(session.startedAt, session.endedAt, now)}</span>
          <span>{t("sessions.msgs", { count: session.messageCount })}</span>
          <span>{shortModelLabel(session.modelName)}</span>
          {session.gitBranch && <span>{session.gitBranch}</span>}
          {project && <span>{project}</span>}
        </div>
      </div>
      {canResume && (
        <div className="session-resume">
          {flag && (
            <label className="session-resume__skip">
              <input type="checkbox" checked={skip} onChange={(event) => setSkip(event.target.checked)} />
              <code>{flag}</code>
            </label>
          )}
          {session.agentType === "claude-code" && <ChannelSelector selection={channels} onChange={setChannels} />}
          <div className="session-resume__buttons">
            <button type="button" className="button button--primary" onClick={() => resume(false)}>
              {t("sessionsTab.resume")}
            </button>
            <button type="button" className="button" title={t("sessionsTab.resumeInNewTab")} onClick={() => resume(true)}>
              {t("sessionsTab.newTab")}
            </button>
          </div>
        </div>
      )}
      {detail.timeline.length > 0 && (
        <Collapsible title={t("sessions.timeline", { count: detail.timeline.length })} initiallyOpen>
          <ul className="session-timeline">
            {detail.timeline.map((event, index) => (
              <li key={index} className={`session-timeline__event session-timeline__event--${TIMELINE_EMOJI[event.eventType] ? event.eventType : "other"}`}>
                <span aria-hidden>{TIMELINE_EMOJI[event.eventType] ?? "•"}</span>
                <span className="session-timeline__text">{event.description}</span>
                {event.timestamp !== null && <span className="sessions-muted">{timeOfDay(event.timestamp)}</span>}
              </li>
            ))}
          </ul>
        </Collapsible>
      )}
      {detail.subagents.length > 0 && (
        <Collapsible title={t("sessions.subagents", { count: detail.subagents.length })} initiallyOpen>
          <ul className="session-list">
            {detail.subagents.map((agent) => (
              <li key={agent.id} className="session-subagent">
                <span className="sessions-badge">
                  {agent.agentType === "Explore" ? t("sessions.subagentExplore") : agent.agentType === "Plan" ? t("sessions.subagentPlan") : t("sessions.subagentGeneral")}
                </span>
                <span className="session-subagent__text">{agent.description}</span>
                <span className="sessions-muted">{shortModelLabel(agent.modelName)}</span>
                <span className="sessions-muted">{t("sessions.msgs", { count: agent.messageCount })}</span>
                <span className="sessions-muted">{formatCost(agent.estimatedCostUsd)}</span>
              </li>
            ))}
          </ul>
        </Collapsible>
      )}
      {detail.toolUsage.length > 0 && (
        <section className="session-detail__section">
          <h4 className="session-detail__heading">Tool Usage</h4>
          <ul className="session-list">
            {detail.toolUsage.slice(0, 8).map((tool) => (
              <li key={tool.toolName} className="session-tool">
                <span className="session-tool__name">{tool.toolName}</span>
                <span className="session-tool__track">
                  <span className="session-tool__bar" style={{ width: `${topTool > 0 ? Math.min(100, (tool.count / topTool) * 100) : 0}%` }} />
                </span>
                <span className="sessions-muted">{tool.count}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
      {detail.impact.filesList.length > 0 && (
        <Collapsible title={t("sessions.filesChanged", { count: detail.impact.filesList.length })} initiallyOpen={false}>
          <ul className="session-list">
            {detail.impact.filesList.map((file) => (
              <li key={file}>
                <button type="button" className="session-file" title={t("sessions.clickToCopyPath")} onClick={() => copy(`file:${file}`, file)}>
                  {copied === `file:${file}` ? <Check size={12} aria-hidden /> : null}
                  {file}
                </button>
              </li>
            ))}
          </ul>
        </Collapsible>
      )}
      <Collapsible title={t("sessions.conversation", { count: prompts.length })} initiallyOpen={false}>
        <button type="button" className="button sessions-button" onClick={() => setNewestFirst((value) => !value)}>
          {newestFirst ? t("sessions.showOldestFirst") : t("sessions.showNewestFirst")}
        </button>
        <ul className="session-list">
          {ordered.map(({ message, index }) => (
            <li key={index} className="session-prompt">
              <span className="sessions-muted">{message.timestamp !== null ? timeOfDay(message.timestamp) : `#${index + 1}`}</span>
              <span className="session-prompt__text">{cleanPrompt(message.content)}</span>
              <button type="button" className="icon-button" title={t("sessions.copyPrompt")} aria-label={t("sessions.copyPrompt")} onClick={() => copy(`prompt:${index}`, cleanPrompt(message.content) ?? "")}>
                {copied === `prompt:${index}` ? <Check size={12} aria-hidden /> : <Copy size={12} aria-hidden />}
              </button>
            </li>
          ))}
        </ul>
      </Collapsible>
    </div>
  );
}
