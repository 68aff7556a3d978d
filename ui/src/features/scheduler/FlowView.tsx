// The schedules page's flow mode: the flow groups as tabs, the chosen group's schedules as nodes on
// a canvas with their success and failure links, a sidebar of schedules to add, and the template
// chooser when no group is chosen. Every change is written at once through the scheduler store;
// the canvas redraws from the store, so a refused write leaves the picture as it was and says why.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Trans, useTranslation } from "react-i18next";
import { ReactFlowProvider } from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import { Bot, Database, GitBranch, HeartPulse, Plus } from "lucide-react";
import { schedulerApi } from "../../lib/api";
import type { JsonRecord } from "../../lib/api/types";
import { errorText, isDesktopShell } from "../../lib/bridge";
import { toast } from "../../app/toastStore";
import { SettingsConfirmDialog, type ConfirmRequest } from "../settings/controls";
import { useSchedulerStore, type ScheduledCommand } from "./schedulerStore";
import {
  FAILURE_COLOR,
  FLOW_TEMPLATES,
  SUCCESS_COLOR,
  createFromTemplate,
  groupMembers,
  removeFromFlow,
  type FlowTemplate,
} from "./flowModel";
import { FlowCanvas } from "./FlowCanvas";
import { FlowSidebar } from "./FlowSidebar";
import { lastError, store } from "./flowWrites";
import "./flow.css";

export interface FlowGroup {
  id: string;
  name: string;
}

function toGroups(list: readonly JsonRecord[]): FlowGroup[] {
  return list.map((g) => ({ id: String(g.id), name: String(g.name ?? "") }));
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
