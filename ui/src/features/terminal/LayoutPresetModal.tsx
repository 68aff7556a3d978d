// The dialog of a layout preset: working directory, one role per pane, custom commands, and
// whether to remember the configuration. The settings page opens it too, to edit saved presets.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Columns2, Columns3, FolderOpen, LayoutPanelLeft } from "lucide-react";
import { openFolderDialog } from "../../lib/fileDialog";
import { AGENT_DEFINITIONS, getAgentDefinition } from "../agents/agentDefinitions";
import { errorText } from "../../lib/bridge";
import { toast } from "../../app/toastStore";
import { Dialog, DialogActions } from "../settings/controls";
import {
  DEFAULT_PRESET_ROLES,
  loadSavedPresets,
  removeSavedPreset,
  savePreset,
  type LayoutPresetConfig,
  type LayoutPresetKind,
  type LayoutPresetPane,
} from "./presets";

const PRESET_TITLES: Record<LayoutPresetKind, string> = {
  "agent-shell": "presets.agentShell",
  "dual-agent": "presets.dualAgent",
  triple: "presets.triple",
};

const PANE_LABELS: Record<LayoutPresetKind, string[]> = {
  "agent-shell": ["presets.left60", "presets.right40"],
  "dual-agent": ["presets.left50", "presets.right50"],
  triple: ["presets.left50", "presets.rightTop25", "presets.rightBottom25"],
};

const PRESET_ICONS = { "agent-shell": LayoutPanelLeft, "dual-agent": Columns2, triple: Columns3 } as const;

interface Props {
  preset: LayoutPresetKind;
  defaultCwd: string;
  isOpen: boolean;
  onConfirm: (config: LayoutPresetConfig) => void;
  onCancel: () => void;
}

interface FormValues {
  cwd: string;
  panes: LayoutPresetPane[];
  remember: boolean;
}

function initialValues(preset: LayoutPresetKind, defaultCwd: string): FormValues {
  const saved = loadSavedPresets().find((entry) => entry.preset === preset);
  if (saved) {
    const panes = DEFAULT_PRESET_ROLES[preset].map((role, index): LayoutPresetPane => saved.panes?.[index] ?? { role });
    return { cwd: saved.cwd ?? "", panes, remember: true };
  }
  return { cwd: defaultCwd, panes: DEFAULT_PRESET_ROLES[preset].map((role) => ({ role })), remember: false };
}

export function LayoutPresetModal({ preset, defaultCwd, isOpen, onConfirm, onCancel }: Props) {
  const { t } = useTranslation("terminal");
  const [values, setValues] = useState(() => initialValues(preset, defaultCwd));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setValues(initialValues(preset, defaultCwd));
    setError(null);
  }, [preset, defaultCwd, isOpen]);
  if (!isOpen) return null;
  const Icon = PRESET_ICONS[preset];

  const setPane = (index: number, pane: LayoutPresetPane) =>
    setValues((current) => ({ ...current, panes: current.panes.map((old, at) => (at === index ? pane : old)) }));

  /** The system's folder chooser, opened at the current value; cancelling keeps the text. */
  const browse = async () => {
    try {
      const chosen = await openFolderDialog({ title: t("presets.selectDirectory"), ...(values.cwd.startsWith("/") ? { folder: values.cwd } : {}) });
      if (chosen) setValues((current) => ({ ...current, cwd: chosen }));
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const create = async () => {
    const config: LayoutPresetConfig = { preset, cwd: values.cwd.trim(), panes: values.panes };
    setBusy(true);
    try {
      if (values.remember) await savePreset(config);
      else await removeSavedPreset(preset);
    } catch (failure) {
      // The layout still opens; only remembering it failed.
      setError(errorText(failure));
      toast.error(t("errors.savePreset", { error: errorText(failure) }));
    } finally {
      setBusy(false);
    }
    onConfirm(config);
  };

  return (
    <Dialog title={t(PRESET_TITLES[preset])} onClose={onCancel} className="preset-dialog" testId="layout-preset-modal">
      <div className="preset-dialog__icon" aria-hidden>
        <Icon size={20} />
      </div>
      <label className="preset-dialog__field">
        <span>{t("presets.workingDirectory")}</span>
        <span className="preset-dialog__dir">
          <input
            type="text"
            value={values.cwd}
            placeholder="~/projects/my-app"
            data-testid="preset-cwd"
            onChange={(event) => setValues((current) => ({ ...current, cwd: event.target.value }))}
          />
          <button
            type="button"
            className="icon-button"
            title={t("presets.browse")}
            aria-label={t("presets.browse")}
            data-testid="preset-browse"
            onClick={() => void browse()}
          >
            <FolderOpen size={16} aria-hidden />
          </button>
        </span>
      </label>
      <h3 className="preset-dialog__heading">{t("presets.paneConfiguration")}</h3>
      {values.panes.map((pane, index) => {
        const agent = getAgentDefinition(pane.role);
        const paneLabel = t(PANE_LABELS[preset][index] ?? "presets.left50");
        return (
          <div key={index} className="preset-dialog__pane">
            <label className="preset-dialog__row">
              <span>{paneLabel}</span>
              <select
                value={pane.role}
                data-testid={`preset-role-${index}`}
                onChange={(event) => setPane(index, { role: event.target.value })}
              >
                <option value="shell">{t("presets.shellEmpty")}</option>
                {AGENT_DEFINITIONS.map((definition) => (
                  <option key={definition.type} value={definition.type}>
                    {definition.emoji} {definition.displayName}
                  </option>
                ))}
                <option value="custom">{t("presets.customCommand")}</option>
              </select>
            </label>
            {agent && (
              <label className="preset-dialog__check">
                <input
                  type="checkbox"
                  checked={Boolean(pane.autoApprove)}
                  onChange={(event) => setPane(index, { ...pane, autoApprove: event.target.checked })}
                />
                {t("presets.autoApprove")}
              </label>
            )}
            {pane.role === "custom" && (
              <label className="preset-dialog__field">
                <span>{t("presets.customFor", { pane: paneLabel })}</span>
                <input
                  type="text"
                  value={pane.customCommand ?? ""}
                  placeholder="e.g. claude --model sonnet"
                  data-testid={`preset-custom-${index}`}
                  onChange={(event) => setPane(index, { ...pane, customCommand: event.target.value })}
                />
              </label>
            )}
          </div>
        );
      })}
      <label className="preset-dialog__check">
        <input
          type="checkbox"
          checked={values.remember}
          data-testid="preset-remember"
          onChange={(event) => setValues((current) => ({ ...current, remember: event.target.checked }))}
        />
        {t("presets.remember")}
      </label>
      {error && <p className="preset-dialog__error" role="alert">{error}</p>}
      <DialogActions
        cancelLabel={t("presets.cancel")}
        onCancel={onCancel}
        focusCancel
        actionLabel={t("presets.create")}
        onAction={() => void create()}
        disabled={busy}
        actionTestId="preset-create"
      />
    </Dialog>
  );
}
