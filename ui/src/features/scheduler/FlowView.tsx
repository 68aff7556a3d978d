// The schedules page's flow mode: the flow groups as tabs, the chosen group's schedules as nodes on
// a canvas with their success and failure links, a sidebar of schedules to add, and the template
// chooser when no group is chosen. Every change is written at once through the scheduler store;
// the canvas redraws from the store, so a refused write leaves the picture as it was and says why.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Trans, useTranslation } from "react-i18next";
import {
  Background,
  BackgroundVariant,
  BaseEdge,
  Controls,
  EdgeLabelRenderer,
  Handle,
  MarkerType,
  Position,
  ReactFlow,
  ReactFlowProvider,
  applyEdgeChanges,
  applyNodeChanges,
  getBezierPath,
  useReactFlow,
  useStore,
  useUpdateNodeInternals,
  type Connection,
  type Edge,
  type EdgeChange,
  type EdgeProps,
  type Node,
  type NodeChange,
  type NodeProps,
} from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import { Bot, Database, GitBranch, GripVertical, HeartPulse, Pencil, Plus, X } from "lucide-react";
import { schedulerApi } from "../../lib/api";
import type { JsonRecord } from "../../lib/api/types";
import { errorText, isDesktopShell } from "../../lib/bridge";
import { toast } from "../../app/toastStore";
import { useTheme } from "../../app/ThemeProvider";
import { IconButton, SettingsConfirmDialog, type ConfirmRequest } from "../settings/controls";
import { describeCron } from "./scheduleModel";
import { useSchedulerStore, type ScheduledCommand } from "./schedulerStore";
import {
  CHAIN_ONLY_CRON,
  FAILURE_COLOR,
  FLOW_TEMPLATES,
  SUCCESS_COLOR,
  createDisabled,
  createFromTemplate,
  dropPlacement,
  flowLinks,
  groupMembers,
  linkField,
  plusPlacement,
  quickCreatePlacement,
  removeFromFlow,
  type FlowLink,
  type FlowTemplate,
  type LinkKind,
} from "./flowModel";
import { useWindowedRows, WINDOW_KEY_ATTRIBUTE } from "../../components/windowedRows";
import { routeLink, routePath, type Box } from "./linkRoute";
import "./flow.css";

export interface FlowGroup {
  id: string;
  name: string;
}

const store = () => useSchedulerStore.getState();
const lastError = () => store().error;

/** A refused write: the core's text as a toast. */
function reportFailure<T>(result: T | null): T | null {
  if (result === null) toast.error(lastError() ?? "");
  return result;
}

function toGroups(list: readonly JsonRecord[]): FlowGroup[] {
  return list.map((g) => ({ id: String(g.id), name: String(g.name ?? "") }));
}

// ---------------------------------------------------------------------------------------------
// Canvas pieces

interface ScheduleNodeData extends Record<string, unknown> {
  schedule: ScheduledCommand;
  onEdit: (schedule: ScheduledCommand) => void;
  onRemove: (schedule: ScheduledCommand) => void;
}

type ScheduleNode = Node<ScheduleNodeData, "schedule">;

// Green for a success, red for a failure, grey for anything else.
const BADGE_TONES: Record<string, string> = { success: "success", failed: "failed" };

/** The node's own buttons: small, and not a handle for dragging the node. */
const NODE_BUTTON = "flow-icon-button nodrag";

const ScheduleNodeView = memo(function ScheduleNodeView({ data }: NodeProps<ScheduleNode>) {
  const { t } = useTranslation("scheduler");
  const { schedule } = data;
  const cron = schedule.cronExpression ?? "";
  return (
    <div className={`flow-node${schedule.isEnabled ? "" : " flow-node--disabled"}`} data-testid={`flow-node-${schedule.id}`}>
      <Handle type="target" position={Position.Top} className="flow-handle flow-handle--in" data-testid={`flow-input-${schedule.id}`} />
      <div className="flow-node__header">
        <span className={`flow-dot${schedule.isEnabled ? " flow-dot--on" : ""}`} aria-hidden />
        <span className="flow-node__name">{schedule.name}</span>
        <span className="flow-node__buttons">
          <IconButton label={t("list.edit")} className={NODE_BUTTON} testId={`flow-edit-${schedule.id}`} onClick={() => data.onEdit(schedule)}>
            <Pencil size={12} aria-hidden />
          </IconButton>
          <IconButton
            label={t("flow.removeFromFlow")}
            className={NODE_BUTTON}
            testId={`flow-remove-${schedule.id}`}
            onClick={() => data.onRemove(schedule)}
          >
            <X size={12} aria-hidden />
          </IconButton>
        </span>
      </div>
      <code className="flow-node__command">{schedule.command}</code>
      <div className="flow-node__cron">{describeCron(cron) ?? cron}</div>
      {schedule.lastStatus ? (
        <span className={`flow-badge flow-badge--${BADGE_TONES[schedule.lastStatus] ?? "other"}`}>{schedule.lastStatus}</span>
      ) : null}
      <div className="flow-node__outputs" aria-hidden>
        <span style={{ left: "30%" }}>OK</span>
        <span style={{ left: "70%" }}>Fail</span>
      </div>
      <Handle
        type="source"
        id="success"
        position={Position.Bottom}
        className="flow-handle flow-handle--success"
        style={{ left: "30%" }}
        data-testid={`flow-success-${schedule.id}`}
      />
      <Handle
        type="source"
        id="failure"
        position={Position.Bottom}
        className="flow-handle flow-handle--failure"
        style={{ left: "70%" }}
        data-testid={`flow-failure-${schedule.id}`}
      />
    </div>
  );
});

interface LinkEdgeData extends Record<string, unknown> {
  link: FlowLink;
  onRemove: (links: FlowLink[]) => void;
}

type LinkEdge = Edge<LinkEdgeData, "link">;

/** The cards' boxes on the canvas, by id; the same text while no card moves or changes size. */
function cardBoxes(state: { nodeLookup: Map<string, { id: string; internals: { positionAbsolute: { x: number; y: number } }; measured: { width?: number; height?: number } }> }): string {
  const boxes: Record<string, Box> = {};
  for (const node of state.nodeLookup.values()) {
    const { width, height } = node.measured;
    if (width && height) boxes[node.id] = { ...node.internals.positionAbsolute, width, height };
  }
  return JSON.stringify(boxes);
}

function LinkEdgeView(props: EdgeProps<LinkEdge>) {
  const { t } = useTranslation("scheduler");
  const boxesText = useStore(cardBoxes);
  const [path, labelX, labelY] = useMemo(() => {
    const boxes = JSON.parse(boxesText) as Record<string, Box>;
    const from = boxes[props.source];
    const to = boxes[props.target];
    const route =
      from && to && props.source !== props.target
        ? routeLink(
            { x: props.sourceX, y: props.sourceY },
            { x: props.targetX, y: props.targetY },
            from,
            to,
            Object.entries(boxes).flatMap(([id, box]) => (id === props.source || id === props.target ? [] : [box])),
          )
        : null;
    if (!route) return getBezierPath(props);
    const { path: routed, label } = routePath(route);
    return [routed, label.x, label.y] as const;
    // The positions and ends are what the path is made of.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [boxesText, props.source, props.target, props.sourceX, props.sourceY, props.targetX, props.targetY, props.sourcePosition, props.targetPosition]);
  const data = props.data;
  return (
    <>
      <BaseEdge path={path} markerEnd={props.markerEnd} style={props.style} />
      {data ? (
        <EdgeLabelRenderer>
          <button
            type="button"
            className="flow-link-remove nodrag nopan"
            style={{ transform: `translate(-50%, -50%) translate(${labelX}px, ${labelY}px)` }}
            title={t("flow.removeLink")}
            aria-label={t("flow.removeLink")}
            data-testid={`flow-unlink-${props.id}`}
            onClick={() => data.onRemove([data.link])}
          >
            ×
          </button>
        </EdgeLabelRenderer>
      ) : null}
    </>
  );
}

const NODE_TYPES = { schedule: ScheduleNodeView };
const EDGE_TYPES = { link: LinkEdgeView };
const DELETE_KEYS = ["Backspace", "Delete"];
const FIT_PADDING = 0.3;

function measuredSize(size: { width?: number; height?: number } | undefined): { width: number; height: number } | undefined {
  return size?.width !== undefined && size.height !== undefined ? { width: size.width, height: size.height } : undefined;
}

function toEdge(link: FlowLink, onRemove: (links: FlowLink[]) => void): LinkEdge {
  const color = link.kind === "success" ? SUCCESS_COLOR : FAILURE_COLOR;
  return {
    id: link.id,
    source: link.source,
    target: link.target,
    sourceHandle: link.kind,
    type: "link",
    animated: true,
    style: { stroke: color, strokeWidth: 2 },
    markerEnd: { type: MarkerType.ArrowClosed, width: 16, height: 16, color },
    data: { link, onRemove },
  };
}

/** Clears links; several at once when several were chosen. */
async function removeLinks(links: readonly FlowLink[]): Promise<void> {
  const bySource = new Map<string, JsonRecord>();
  for (const link of links) bySource.set(link.source, { ...bySource.get(link.source), [linkField(link.kind)]: "" });
  const results = await Promise.all([...bySource].map(([id, input]) => store().updateSchedule(id, input)));
  if (results.some((r) => r === null)) toast.error(lastError() ?? "");
}

interface CanvasProps {
  members: ScheduledCommand[];
  onEdit: (schedule: ScheduledCommand) => void;
  onRemove: (schedule: ScheduledCommand) => void;
  area: React.RefObject<HTMLDivElement | null>;
}

function FlowCanvas({ members, onEdit, onRemove, area }: CanvasProps) {
  const flow = useReactFlow();
  const { resolvedTheme } = useTheme();
  const derivedNodes = useMemo<ScheduleNode[]>(
    () =>
      members.map((schedule) => ({
        id: schedule.id,
        type: "schedule",
        position: { x: schedule.flowX ?? 0, y: schedule.flowY ?? 0 },
        deletable: false,
        data: { schedule, onEdit, onRemove },
      })),
    [members, onEdit, onRemove],
  );
  const derivedEdges = useMemo(() => flowLinks(members).map((link) => toEdge(link, (l) => void removeLinks(l))), [members]);
  const [nodes, setNodes] = useState<ScheduleNode[]>(derivedNodes);
  const [edges, setEdges] = useState<LinkEdge[]>(derivedEdges);

  // The store is the truth: every answer redraws from it, keeping what the canvas has chosen.
  useEffect(() => {
    // A node keeps its measured size (the canvas draws links only between measured nodes, and an
    // unchanged card is not measured again) and its selection. The canvas may have measured a
    // card that this list has not heard of yet: its own figure then counts.
    setNodes((current) => {
      const before = new Map(current.map((n) => [n.id, n]));
      return derivedNodes.map((n) => {
        const old = before.get(n.id);
        const measured = old?.measured ?? measuredSize(flow.getInternalNode(n.id)?.measured);
        return old ? { ...n, measured, selected: old.selected } : measured ? { ...n, measured } : n;
      });
    });
  }, [derivedNodes, flow]);
  // A card replaced while it was being measured can be left without its handles' places, and its
  // links are then never drawn: measure such cards again once the frame has laid them out.
  const updateNodeInternals = useUpdateNodeInternals();
  useEffect(() => {
    const frame = window.requestAnimationFrame(() => {
      const laidOut = new Set<string>();
      area.current?.querySelectorAll<HTMLElement>(".react-flow__node").forEach((card) => {
        if (card.dataset.id && card.offsetWidth > 0 && card.offsetHeight > 0) laidOut.add(card.dataset.id);
      });
      const unmeasured = nodes
        .filter((n) => laidOut.has(n.id) && !flow.getInternalNode(n.id)?.internals.handleBounds)
        .map((n) => n.id);
      if (unmeasured.length > 0) updateNodeInternals(unmeasured);
    });
    return () => window.cancelAnimationFrame(frame);
  }, [nodes, flow, updateNodeInternals, area]);
  useEffect(() => {
    setEdges((current) => {
      const selected = new Set(current.filter((e) => e.selected).map((e) => e.id));
      return derivedEdges.map((e) => (selected.has(e.id) ? { ...e, selected: true } : e));
    });
  }, [derivedEdges]);

  // Fitted again whenever the number of members changes.
  const count = members.length;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const timer = window.setTimeout(() => void flow.fitView({ padding: FIT_PADDING, duration: 200 }), 50);
    return () => window.clearTimeout(timer);
  }, [count, flow]);

  const onNodesChange = useCallback((changes: NodeChange<ScheduleNode>[]) => {
    setNodes((current) => applyNodeChanges(changes.filter((c) => c.type !== "remove"), current));
  }, []);
  // Removal goes through the store (onEdgesDelete); the picture follows its answer.
  const onEdgesChange = useCallback((changes: EdgeChange<LinkEdge>[]) => {
    setEdges((current) => applyEdgeChanges(changes.filter((c) => c.type !== "remove"), current));
  }, []);

  const onConnect = useCallback((connection: Connection) => {
    const kind = connection.sourceHandle as LinkKind | null;
    if (!kind || connection.source === connection.target) return;
    void store()
      .updateSchedule(connection.source, { [linkField(kind)]: connection.target })
      .then(reportFailure);
  }, []);

  return (
    <div className="flow-canvas" ref={area} data-testid="flow-canvas">
      <ReactFlow<ScheduleNode, LinkEdge>
        nodes={nodes}
        edges={edges}
        nodeTypes={NODE_TYPES}
        edgeTypes={EDGE_TYPES}
        onNodesChange={onNodesChange}
        onEdgesChange={onEdgesChange}
        onEdgesDelete={(deleted) => void removeLinks(deleted.flatMap((e) => (e.data ? [e.data.link] : [])))}
        onConnect={onConnect}
        onNodeDragStop={(_event, node) =>
          void store()
            .updateSchedule(node.id, { flowX: Math.round(node.position.x), flowY: Math.round(node.position.y) })
            .then(reportFailure)
        }
        onNodeDoubleClick={(_event, node) => onEdit(node.data.schedule)}
        deleteKeyCode={DELETE_KEYS}
        fitView
        fitViewOptions={{ padding: FIT_PADDING }}
        colorMode={resolvedTheme}
        proOptions={{ hideAttribution: true }}
      >
        <Background variant={BackgroundVariant.Dots} gap={20} size={1} />
        <Controls showInteractive={false} />
      </ReactFlow>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Sidebar

interface SidebarProps {
  schedules: ScheduledCommand[];
  groupId: string | null;
  memberCount: number;
  canvas: React.RefObject<HTMLDivElement | null>;
}

function QuickCreate({ groupId, memberCount, onClose }: { groupId: string | null; memberCount: number; onClose: () => void }) {
  const { t } = useTranslation("scheduler");
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const ready = name.trim() !== "" && command.trim() !== "" && !busy;
  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    const placement = groupId ? { flowGroupId: groupId, ...quickCreatePlacement(memberCount) } : {};
    const result = await createDisabled(
      store(),
      { name: name.trim(), command: command.trim(), cronExpression: CHAIN_ONLY_CRON, ...placement },
      lastError,
    );
    setBusy(false);
    if (result.error !== null) {
      setError(result.error);
      if (!result.schedule) return;
    }
    onClose();
  };
  const keys = (event: React.KeyboardEvent) => {
    if (event.key === "Escape") onClose();
  };
  return (
    <div className="flow-quick" data-testid="flow-quick-create">
      <input
        className="settings-input"
        autoFocus
        placeholder={t("flow.namePlaceholder")}
        aria-label={t("flow.namePlaceholder")}
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={keys}
      />
      <input
        className="settings-input flow-mono"
        placeholder={t("flow.commandPlaceholder")}
        aria-label={t("flow.commandPlaceholder")}
        value={command}
        onChange={(e) => setCommand(e.target.value)}
        onKeyDown={(e) => {
          keys(e);
          if (e.key === "Enter") void submit();
        }}
      />
      {error && (
        <p className="flow-error" role="alert">
          {error}
        </p>
      )}
      <div className="flow-quick__buttons">
        <button type="button" className="settings-button" onClick={onClose}>
          {t("flow.cancel")}
        </button>
        <button type="button" className="settings-button settings-button--primary" disabled={!ready} onClick={() => void submit()}>
          {groupId ? t("flow.createAndAdd") : t("flow.create")}
        </button>
      </div>
    </div>
  );
}

/** A sidebar row dragged by the pointer; released over the canvas it joins the chosen group there. */
function useRowDrag(groupId: string | null, canvas: React.RefObject<HTMLDivElement | null>) {
  const [ghost, setGhost] = useState<{ name: string; x: number; y: number } | null>(null);
  const start = (schedule: ScheduledCommand, event: React.PointerEvent<HTMLElement>) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
    const origin = { x: event.clientX, y: event.clientY };
    let moved = false;
    const move = (e: PointerEvent) => {
      if (!moved && Math.hypot(e.clientX - origin.x, e.clientY - origin.y) < 4) return;
      moved = true;
      setGhost({ name: schedule.name, x: e.clientX, y: e.clientY });
    };
    const up = (e: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setGhost(null);
      const rect = canvas.current?.getBoundingClientRect();
      if (!moved || !groupId || !rect) return;
      const placement = dropPlacement({ x: e.clientX, y: e.clientY }, rect);
      if (!placement) return;
      void store()
        .updateSchedule(schedule.id, { flowGroupId: groupId, ...placement })
        .then(reportFailure);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return { ghost, start };
}

/** Height of a sidebar row not drawn yet. */
const SIDEBAR_ROW_ESTIMATE = 28;

/**
 * The sidebar's rows in order, as its windowed list draws them: the schedules in no flow (or the
 * hint that all are in flows), then the divider with its hint and the schedules of other flows.
 */
type SidebarRow =
  | { kind: "free" | "other"; key: string; schedule: ScheduledCommand; first: boolean }
  | { kind: "allInFlows" | "divider"; key: string };

export function sidebarRows(schedules: readonly ScheduledCommand[], groupId: string | null): SidebarRow[] {
  const ungrouped = schedules.filter((s) => !s.flowGroupId);
  const others = schedules.filter((s) => !!s.flowGroupId && s.flowGroupId !== groupId);
  const rows: SidebarRow[] = ungrouped.map((schedule, index) => ({ kind: "free", key: schedule.id, schedule, first: index === 0 }));
  if (ungrouped.length === 0) rows.push({ kind: "allInFlows", key: "all-in-flows" });
  if (others.length > 0) {
    rows.push({ kind: "divider", key: "divider" });
    others.forEach((schedule, index) => rows.push({ kind: "other", key: schedule.id, schedule, first: index === 0 }));
  }
  return rows;
}

function FlowSidebar({ schedules, groupId, memberCount, canvas }: SidebarProps) {
  const { t } = useTranslation("scheduler");
  const [quickOpen, setQuickOpen] = useState(false);
  const { ghost, start } = useRowDrag(groupId, canvas);
  const rows = useMemo(() => sidebarRows(schedules, groupId), [schedules, groupId]);
  const rowWindow = useWindowedRows({ count: rows.length, keyOf: (index) => rows[index]?.key ?? "", estimate: SIDEBAR_ROW_ESTIMATE });
  const drawn = rows.slice(rowWindow.start, rowWindow.end);
  const add = (schedule: ScheduledCommand) => {
    if (!groupId) return;
    void store()
      .updateSchedule(schedule.id, { flowGroupId: groupId, ...plusPlacement(memberCount) })
      .then(reportFailure);
  };
  const keyed = (row: SidebarRow) => ({ [WINDOW_KEY_ATTRIBUTE]: row.key });
  const follows = (row: SidebarRow) => (row.kind === "free" || row.kind === "other") && !row.first;
  const free = drawn.filter((row) => row.kind === "free");
  const others = drawn.filter((row) => row.kind === "other");
  return (
    <aside className="flow-sidebar" data-testid="flow-sidebar" ref={rowWindow.scrollerRef}>
      <div className="flow-sidebar__head">
        <div>
          <h2 className="flow-sidebar__title">{t("flow.schedules")}</h2>
          <p className="flow-hint">{t("flow.clickToAdd")}</p>
        </div>
        <IconButton label={t("flow.newSchedule")} testId="flow-new-schedule" onClick={() => setQuickOpen(true)}>
          <Plus size={14} aria-hidden />
        </IconButton>
      </div>
      {quickOpen && <QuickCreate groupId={groupId} memberCount={memberCount} onClose={() => setQuickOpen(false)} />}
      <div style={{ paddingTop: rowWindow.padTop, paddingBottom: rowWindow.padBottom }}>
        <ul className="flow-rows">
          {free.map((row) =>
            row.kind === "free" ? (
              <li
                key={row.key}
                className={`flow-row${follows(row) ? " flow-row--follows" : ""}`}
                data-testid={`flow-row-${row.schedule.id}`}
                onPointerDown={(e) => start(row.schedule, e)}
                {...keyed(row)}
              >
                <GripVertical size={12} className="flow-row__grip" aria-hidden />
                <span className={`flow-dot${row.schedule.isEnabled ? " flow-dot--on" : ""}`} aria-hidden />
                <span className="flow-row__name">{row.schedule.name}</span>
                {groupId && (
                  <IconButton
                    label={t("flow.addToFlow")}
                    className="flow-icon-button flow-row__add"
                    testId={`flow-add-${row.schedule.id}`}
                    onClick={() => add(row.schedule)}
                  >
                    <Plus size={12} aria-hidden />
                  </IconButton>
                )}
              </li>
            ) : null,
          )}
        </ul>
        {drawn.map((row) =>
          row.kind === "allInFlows" ? (
            <div key={row.key} className="flow-sidebar__note" {...keyed(row)}>
              <p className="flow-hint flow-hint--empty">{t("flow.allInFlows")}</p>
            </div>
          ) : row.kind === "divider" ? (
            <div key={row.key} className="flow-sidebar__note" {...keyed(row)}>
              <hr className="flow-divider" />
              <p className="flow-hint">{t("flow.inOtherFlows")}</p>
            </div>
          ) : null,
        )}
        {others.length > 0 && (
          <ul className="flow-rows flow-rows--dimmed">
            {others.map((row) =>
              row.kind === "other" ? (
                <li key={row.key} className={`flow-row flow-row--static${follows(row) ? " flow-row--follows" : ""}`} {...keyed(row)}>
                  <span className={`flow-dot${row.schedule.isEnabled ? " flow-dot--on" : ""}`} aria-hidden />
                  <span className="flow-row__name">{row.schedule.name}</span>
                </li>
              ) : null,
            )}
          </ul>
        )}
      </div>
      {ghost && (
        <div className="flow-ghost" style={{ left: ghost.x + 8, top: ghost.y + 8 }}>
          {ghost.name}
        </div>
      )}
    </aside>
  );
}

// ---------------------------------------------------------------------------------------------
// Tabs and templates

const TEMPLATE_ICONS: Record<FlowTemplate["icon"], typeof Bot> = {
  git: GitBranch,
  database: Database,
  health: HeartPulse,
  bot: Bot,
};

function TemplateChooser({ onChoose }: { onChoose: (template: FlowTemplate) => void }) {
  const { t } = useTranslation("scheduler");
  return (
    <div className="flow-templates" data-testid="flow-templates">
      <p className="flow-templates__prompt">{t("flow.createFlowPrompt")}</p>
      <div className="flow-templates__grid">
        {FLOW_TEMPLATES.map((template) => {
          const Icon = TEMPLATE_ICONS[template.icon];
          return (
            <button
              key={template.id}
              type="button"
              className="flow-template"
              data-testid={`flow-template-${template.id}`}
              onClick={() => onChoose(template)}
            >
              <Icon size={20} style={{ color: template.color }} aria-hidden />
              <span className="flow-template__name">{template.name}</span>
              <span className="flow-template__description">{template.description}</span>
              <span className="flow-hint">{t("flow.stepsCount", { count: template.steps.length })}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

/** The New Flow button, turned into a name field; a refused name stays in the field. */
function NewFlowField({ onCreate }: { onCreate: (name: string) => Promise<boolean> }) {
  const { t } = useTranslation("scheduler");
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const submit = async () => {
    if (name.trim() === "") return;
    if (!(await onCreate(name.trim()))) return;
    setName("");
    setOpen(false);
  };
  if (!open)
    return (
      <button type="button" className="flow-tab flow-tab--new" data-testid="flow-new-flow" onClick={() => setOpen(true)}>
        <Plus size={12} aria-hidden /> {t("flow.newFlow")}
      </button>
    );
  return (
    <span className="flow-new-flow">
      <input
        className="settings-input"
        autoFocus
        placeholder={t("flow.flowNamePlaceholder")}
        aria-label={t("flow.flowNamePlaceholder")}
        data-testid="flow-new-flow-name"
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") void submit();
          if (e.key === "Escape") {
            setName("");
            setOpen(false);
          }
        }}
      />
      <button type="button" className="settings-button settings-button--primary" onClick={() => void submit()}>
        OK
      </button>
    </span>
  );
}

/** What makes the group list worth asking again: the group ids in use and the number of links. */
function groupsKey(schedules: readonly ScheduledCommand[]): string {
  const ids = [...new Set(schedules.flatMap((s) => (s.flowGroupId ? [s.flowGroupId] : [])))].sort();
  const linked = schedules.filter((s) => s.onSuccessScheduleId || s.onFailureScheduleId).length;
  return `${ids.join(",")}|${linked}`;
}

export function FlowView({ onEdit }: { onEdit: (schedule: ScheduledCommand) => void }) {
  const { t } = useTranslation("scheduler");
  const schedules = useSchedulerStore((s) => s.schedules);
  const [groups, setGroups] = useState<FlowGroup[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ group: FlowGroup; x: number; y: number } | null>(null);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const canvasArea = useRef<HTMLDivElement>(null);
  const key = groupsKey(schedules);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let current = true;
    schedulerApi
      .getFlowGroups()
      .then((list) => {
        if (!current) return;
        const loaded = toGroups(list);
        setGroups(loaded);
        setSelectedId((selected) => (selected !== null && loaded.some((g) => g.id === selected) ? selected : (loaded[0]?.id ?? null)));
      })
      .catch((error: unknown) => {
        console.error("[flow] Failed to load flow groups:", error);
        toast.error(errorText(error));
      });
    return () => {
      current = false;
    };
  }, [key]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [menu]);

  const members = useMemo(() => groupMembers(schedules, selectedId), [schedules, selectedId]);

  const addGroup = (created: JsonRecord) => {
    const group = toGroups([created])[0]!;
    setGroups((list) => [...list, group]);
    setSelectedId(group.id);
  };

  const createFlow = async (name: string) => {
    try {
      addGroup(await schedulerApi.createFlowGroup(name));
      return true;
    } catch (error) {
      console.error("[flow] Failed to create flow group:", error);
      toast.error(errorText(error));
      return false;
    }
  };

  const chooseTemplate = async (template: FlowTemplate) => {
    const result = await createFromTemplate(
      template,
      store(),
      async (name) => {
        try {
          const made = await schedulerApi.createFlowGroup(name);
          addGroup(made);
          return made;
        } catch (error) {
          toast.error(errorText(error));
          throw error;
        }
      },
      lastError,
    );
    if (result && result.missing.length > 0)
      toast.error(t("flow.templateMissing", { names: result.missing.join(", "), error: lastError() ?? "" }));
  };

  const deleteGroup = (group: FlowGroup) =>
    setConfirm({
      title: t("flow.deleteFlow"),
      message: <Trans t={t} i18nKey="flow.deleteFlowConfirm" values={{ name: group.name }} components={{ bold: <strong /> }} />,
      confirmLabel: t("flow.delete"),
      destructive: true,
      onConfirm: async () => {
        try {
          await schedulerApi.deleteFlowGroup(group.id);
        } catch (error) {
          console.error("[flow] Failed to delete flow group:", error);
          toast.error(errorText(error));
          throw error;
        }
        const rest = groups.filter((g) => g.id !== group.id);
        setGroups(rest);
        if (selectedId === group.id) setSelectedId(rest[0]?.id ?? null);
        await store().loadSchedules();
      },
    });

  const edit = useCallback((schedule: ScheduledCommand) => onEdit(schedule), [onEdit]);
  const remove = useCallback((schedule: ScheduledCommand) => {
    void removeFromFlow(store(), schedule.id, store().schedules).then((done) => done || toast.error(lastError() ?? ""));
  }, []);

  return (
    <div className="flow-view" data-testid="flow-view">
      <FlowSidebar schedules={schedules} groupId={selectedId} memberCount={members.length} canvas={canvasArea} />
      <section className="flow-main">
        <div className="flow-tabs" role="tablist">
          {groups.map((group) => (
            <button
              key={group.id}
              type="button"
              role="tab"
              aria-selected={group.id === selectedId}
              className={`flow-tab${group.id === selectedId ? " flow-tab--active" : ""}`}
              title={t("flow.rightClickForOptions")}
              data-testid={`flow-tab-${group.id}`}
              onClick={() => setSelectedId((selected) => (selected === group.id ? null : group.id))}
              onContextMenu={(event) => {
                event.preventDefault();
                setMenu({ group, x: event.clientX, y: event.clientY });
              }}
            >
              {group.name}
            </button>
          ))}
          <NewFlowField onCreate={createFlow} />
          <span className="flow-legend">
            <span className="flow-dot" style={{ background: SUCCESS_COLOR }} aria-hidden /> {t("flow.success")}
            <span className="flow-dot" style={{ background: FAILURE_COLOR }} aria-hidden /> {t("flow.failure")}
          </span>
        </div>
        {selectedId ? (
          <ReactFlowProvider key={selectedId}>
            <FlowCanvas members={members} onEdit={edit} onRemove={remove} area={canvasArea} />
          </ReactFlowProvider>
        ) : (
          <TemplateChooser onChoose={(template) => void chooseTemplate(template)} />
        )}
      </section>
      {menu && (
        <div className="popover flow-menu" style={{ left: menu.x, top: menu.y }} role="menu" onMouseDown={(e) => e.stopPropagation()}>
          <button
            type="button"
            role="menuitem"
            className="popover__item flow-menu__item"
            data-testid="flow-delete-flow"
            onClick={() => {
              const group = menu.group;
              setMenu(null);
              deleteGroup(group);
            }}
          >
            {t("flow.deleteFlow")}
          </button>
        </div>
      )}
      {confirm && <SettingsConfirmDialog request={confirm} onClose={() => setConfirm(null)} />}
    </div>
  );
}
