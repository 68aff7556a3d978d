// The row of tabs under the workspace header: one chip per pane, activity dots, drag reorder,
// the "+" menu, the split-button lock and the shortcut sheet button.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { Keyboard, Lock, LockOpen, Plus, X } from "lucide-react";
import { agentEmoji } from "../agents/agentDefinitions";
import { readLaunchConfigs } from "../agents/launchConfigs";
import { useSettingsStore } from "../settings/settingsStore";
import type { LayoutPresetKind } from "./presets";
import { useDismiss } from "./useDismiss";
import { leavesOf, type TerminalTab } from "./paneTree";
import { activityDot, sessionLabel, type DotState } from "./labels";
import type { CommandRecord, SessionActivity, TerminalSessionInfo } from "./terminalStore";

export const DRAG_THRESHOLD_PX = 5;

/** The index of the tab whose centre is nearest to x. */
export function nearestTabIndex(centres: number[], x: number): number {
  let best = 0;
  centres.forEach((centre, index) => {
    if (Math.abs(centre - x) < Math.abs(centres[best]! - x)) best = index;
  });
  return best;
}

export function ActivityDot({ state }: { state: DotState }) {
  const { t } = useTranslation("terminal");
  if (state.kind === "none") return null;
  if (state.kind === "done") return <span className="activity-dot activity-dot--done" data-testid="activity-dot" data-kind="done">✓</span>;
  const title = state.kind === "error" ? t("tabs.exitCode", { code: state.exitCode }) : undefined;
  return <span className={`activity-dot activity-dot--${state.kind}`} data-testid="activity-dot" data-kind={state.kind} title={title} />;
}

interface Props {
  tabs: TerminalTab[];
  activeTabId: string | null;
  sessionActivity: Record<string, SessionActivity>;
  commandHistory: Record<string, CommandRecord[]>;
  sessions: TerminalSessionInfo[];
  locked: boolean;
  onSelectTab: (tabId: string) => void;
  onCloseTab: (tabId: string) => void;
  onFocusPane: (tabId: string, paneId: string) => void;
  onNewSession: () => void;
  onOpenPreset: (kind: LayoutPresetKind) => void;
  /** Opens the agent launcher; the menu also lists saved launch configurations. */
  onLaunchAgent?: () => void;
  onLaunchConfig?: (id: string) => void;
  onOpenChannelSetup?: () => void;
  onShowShortcuts: () => void;
  onToggleLock: () => void;
  onReorder: (from: number, to: number) => void;
}

interface DragState {
  tabId: string;
  startX: number;
  x: number;
  index: number;
  dragging: boolean;
  top: number;
}

export function TerminalTabBar(props: Props) {
  const { t } = useTranslation("terminal");
  const { tabs, activeTabId, sessionActivity, commandHistory, sessions, locked } = props;
  const [drag, setDrag] = useState<DragState | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const justDragged = useRef(false);

  const sessionName = (id: string) => sessions.find((session) => session.id === id)?.name ?? "";
  const label = (id: string) => sessionLabel(sessionName(id)) ?? t("tabs.terminal");

  const centres = () =>
    [...(listRef.current?.querySelectorAll<HTMLElement>("[data-tab-index]") ?? [])].map((element) => {
      const box = element.getBoundingClientRect();
      return box.left + box.width / 2;
    });
  const target = drag?.dragging ? nearestTabIndex(centres(), drag.x) : null;

  const onPress = (event: ReactMouseEvent, tab: TerminalTab, index: number) => {
    if (event.button !== 0 || (event.target as Element).closest("button")) return;
    event.preventDefault();
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    setDrag({ tabId: tab.id, startX: event.clientX, x: event.clientX, index, dragging: false, top: box.top });
  };

  useEffect(() => {
    if (!drag) return;
    const onMove = (event: MouseEvent) =>
      setDrag((current) =>
        current && { ...current, x: event.clientX, dragging: current.dragging || Math.abs(event.clientX - current.startX) > DRAG_THRESHOLD_PX },
      );
    const onUp = (event: MouseEvent) => {
      setDrag((current) => {
        if (current?.dragging) {
          justDragged.current = true;
          setTimeout(() => (justDragged.current = false), 0);
          const to = nearestTabIndex(centres(), event.clientX);
          if (to !== current.index) props.onReorder(current.index, to);
        }
        return null;
      });
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, [drag !== null]); // eslint-disable-line react-hooks/exhaustive-deps

  const chip = (tab: TerminalTab, paneId: string, sessionId: string, grouped: boolean) => {
    const activity = sessionActivity[sessionId];
    const focused = tab.id === activeTabId && tab.focusedPaneId === paneId;
    return (
      <span
        key={paneId}
        className={`tab-chip${grouped && focused ? " tab-chip--focused" : ""}`}
        title={sessionName(sessionId)}
        data-testid="tab-chip"
        onClick={(event) => {
          if (!grouped || justDragged.current) return;
          event.stopPropagation();
          if (tab.id !== activeTabId) props.onSelectTab(tab.id);
          props.onFocusPane(tab.id, paneId);
        }}
      >
        {activity?.agentType && <span className="tab-chip__icon">{agentEmoji(activity.agentType)}</span>}
        <ActivityDot state={activityDot(activity, commandHistory[sessionId])} />
        <span className="tab-chip__label" style={{ maxWidth: grouped ? 100 : 120 }}>
          {label(sessionId)}
        </span>
      </span>
    );
  };

  return (
    <div className="tab-bar" data-testid="tab-bar">
      <div ref={listRef} className="tab-bar__list no-drag" role="tablist">
        {tabs.map((tab, index) => {
          const leaves = leavesOf(tab.root);
          const classes = ["tab"];
          if (tab.id === activeTabId) classes.push("tab--active");
          if (leaves.length > 1) classes.push("tab--group");
          if (drag?.dragging && drag.tabId === tab.id) classes.push("tab--dragged");
          if (target !== null && drag && target === index && target !== drag.index) {
            classes.push(target < drag.index ? "tab--mark-before" : "tab--mark-after");
          }
          return (
            <div
              key={tab.id}
              className={classes.join(" ")}
              role="tab"
              aria-selected={tab.id === activeTabId}
              data-tab-index={index}
              data-testid="terminal-tab"
              onMouseDown={(event) => onPress(event, tab, index)}
              onClick={() => {
                if (!justDragged.current) props.onSelectTab(tab.id);
              }}
            >
              {tab.label && <span className="tab__label">{tab.label}</span>}
              {leaves.map((leaf) => chip(tab, leaf.id, leaf.sessionId, leaves.length > 1))}
              <button
                type="button"
                className="tab__close"
                aria-label={t("tabs.closeTab")}
                title={t("tabs.closeTab")}
                onClick={(event) => {
                  event.stopPropagation();
                  props.onCloseTab(tab.id);
                }}
              >
                <X size={12} aria-hidden />
              </button>
            </div>
          );
        })}
      </div>
      {drag?.dragging && (
        <div className="tab-float" style={{ left: drag.x, top: drag.top }}>
          {label(leavesOf(tabs.find((tab) => tab.id === drag.tabId)?.root ?? { type: "leaf", id: "", sessionId: "" })[0]?.sessionId ?? "")}
        </div>
      )}
      <div className="tab-bar__actions no-drag">
        <div className="tab-bar__menu-anchor">
          <button type="button" className="icon-button" title={t("tabs.newTerminal")} aria-label={t("tabs.newTerminal")} data-testid="new-terminal-button" onClick={() => setMenuOpen((open) => !open)}>
            <Plus size={16} aria-hidden />
          </button>
          {menuOpen && (
            <NewTerminalMenu
              onClose={() => setMenuOpen(false)}
              onNewSession={props.onNewSession}
              onOpenPreset={props.onOpenPreset}
              onLaunchAgent={props.onLaunchAgent}
              onLaunchConfig={props.onLaunchConfig}
              onOpenChannelSetup={props.onOpenChannelSetup}
            />
          )}
        </div>
        <span className="tab-bar__divider" />
        <button
          type="button"
          className={`icon-button${locked ? " icon-button--on" : ""}`}
          title={locked ? t("tabs.unlockSplit") : t("tabs.lockSplit")}
          aria-label={locked ? t("tabs.unlockSplit") : t("tabs.lockSplit")}
          aria-pressed={locked}
          data-testid="split-lock"
          onClick={props.onToggleLock}
        >
          {locked ? <Lock size={16} aria-hidden /> : <LockOpen size={16} aria-hidden />}
        </button>
        <button type="button" className="icon-button" title={t("tabs.shortcuts")} aria-label={t("tabs.shortcuts")} onClick={props.onShowShortcuts}>
          <Keyboard size={16} aria-hidden />
        </button>
      </div>
    </div>
  );
}

const PRESET_ENTRIES: ReadonlyArray<readonly [LayoutPresetKind, string]> = [
  ["agent-shell", "presets.agentShell"],
  ["dual-agent", "presets.dualAgent"],
  ["triple", "presets.triple"],
];

/** Saved launch configurations the menu offers. */
const MENU_CONFIGS = 8;

function NewTerminalMenu({
  onClose,
  onNewSession,
  onOpenPreset,
  onLaunchAgent,
  onLaunchConfig,
  onOpenChannelSetup,
}: {
  onClose: () => void;
  onNewSession: () => void;
  onOpenPreset: (kind: LayoutPresetKind) => void;
  onLaunchAgent?: () => void;
  onLaunchConfig?: (id: string) => void;
  onOpenChannelSetup?: () => void;
}) {
  const { t } = useTranslation("terminal");
  const configs = readLaunchConfigs(useSettingsStore((state) => state.settings.agentLaunchConfigs)).slice(0, MENU_CONFIGS);
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, onClose, "[data-testid=new-terminal-button]");
  const choose = (run: () => void) => () => {
    onClose();
    run();
  };
  return (
    <div ref={ref} className="menu new-terminal-menu" role="menu" data-testid="new-terminal-menu">
      <button type="button" role="menuitem" className="menu__item" onClick={choose(onNewSession)}>
        <span>{t("tabs.newTerminal")}</span>
        <kbd>Ctrl+Shift+T</kbd>
      </button>
      <div className="menu__separator" role="separator" />
      {PRESET_ENTRIES.map(([kind, key]) => (
        <button key={kind} type="button" role="menuitem" className="menu__item" onClick={choose(() => onOpenPreset(kind))}>
          <span>{t(key)}</span>
        </button>
      ))}
      {onLaunchAgent && (
        <>
          <div className="menu__separator" role="separator" />
          <button type="button" role="menuitem" className="menu__item" onClick={choose(onLaunchAgent)} data-testid="menu-launch-agent">
            <span>{t("launcher.menuEntry")}</span>
          </button>
          {onOpenChannelSetup && (
            <button type="button" role="menuitem" className="menu__item" onClick={choose(onOpenChannelSetup)} data-testid="menu-channel-setup">
              <span>{t("channelSetup.menuEntry")}</span>
            </button>
          )}
        </>
      )}
      {onLaunchConfig &&
        configs.map((config) => (
          <button
            key={config.id}
            type="button"
            role="menuitem"
            className="menu__item"
            data-testid="menu-launch-config"
            onClick={choose(() => onLaunchConfig(config.id))}
          >
            <span className="menu__item-label">
              {agentEmoji(config.agentType)} {config.name}
            </span>
          </button>
        ))}
    </div>
  );
}
