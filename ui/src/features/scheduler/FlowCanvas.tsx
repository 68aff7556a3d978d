// The flow mode's canvas: the chosen group's schedules as cards, their success and failure links
// routed around the other cards, and every move, link and unlink written through the scheduler
// store; the canvas redraws from the store's answer.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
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
import { Pencil, X } from "lucide-react";
import type { JsonRecord } from "../../lib/api/types";
import { toast } from "../../app/toastStore";
import { useTheme } from "../../app/ThemeProvider";
import { IconButton } from "../settings/controls";
import { describeCron } from "./scheduleModel";
import type { ScheduledCommand } from "./schedulerStore";
import { FAILURE_COLOR, SUCCESS_COLOR, flowLinks, linkField, type FlowLink, type LinkKind } from "./flowModel";
import { routeLink, routePath, type Box } from "./linkRoute";
import { lastError, reportFailure, store } from "./flowWrites";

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

export function FlowCanvas({ members, onEdit, onRemove, area }: CanvasProps) {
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
