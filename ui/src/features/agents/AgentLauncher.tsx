// The "Launch Agent" dialog: agent, preset or custom command with flags, working directory,
// environment variables, channel (Claude Code), first prompt, and saving it all as a named
// configuration. It stays mounted while closed so its fields keep their values between openings.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { FolderOpen, History, Plus, X } from "lucide-react";
import { agentTrackerApi } from "../../lib/api";
import { errorText, isDesktopShell } from "../../lib/bridge";
import { Dialog } from "../settings/controls";
import { useSettingsStore } from "../settings/settingsStore";
import { AGENT_DEFINITIONS, getAgentDefinition } from "./agentDefinitions";
import { ChannelSelector } from "./ChannelSelector";
import { NO_CHANNELS, type ChannelSelection } from "./channelLaunch";
import {
  buildConfig,
  deleteLaunchConfig,
  readLaunchConfigs,
  recentDirectories,
  saveLaunchConfig,
  withFlag,
  withStoredValues,
  type AgentLaunchConfig,
  type EnvRow,
} from "./launchConfigs";
import { chooseWorkingDirectory, useEachOpening } from "./dialogOpening";
import "./agents.css";

interface AgentVersion {
  agentId: string;
  installed: boolean;
  version: string | null;
}

export interface AgentLauncherProps {
  open: boolean;
  /** The focused session's agent directory, else its working directory, else "". */
  defaultCwd: string;
  onClose: () => void;
  /** Receives the finished configuration, with its variable values. */
  onLaunch: (config: AgentLaunchConfig) => void | Promise<void>;
}

const EMPTY_ROW: EnvRow = { name: "", value: "" };

export function AgentLauncher({ open, defaultCwd, onClose, onLaunch }: AgentLauncherProps) {
  const { t } = useTranslation("terminal");
  const configsText = useSettingsStore((state) => state.settings.agentLaunchConfigs);
  const configs = readLaunchConfigs(configsText);
  const [agentType, setAgentType] = useState("");
  const [versions, setVersions] = useState<AgentVersion[]>([]);
  const [presetLabel, setPresetLabel] = useState<string | null>(null);
  const [customMode, setCustomMode] = useState(false);
  const [customCommand, setCustomCommand] = useState("");
  const [cwd, setCwd] = useState("");
  const [rows, setRows] = useState<EnvRow[]>([EMPTY_ROW]);
  const [shown, setShown] = useState<Set<number>>(new Set());
  const [prompt, setPrompt] = useState("");
  const [channels, setChannels] = useState<ChannelSelection>(NO_CHANNELS);
  const [save, setSave] = useState(false);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [recentOpen, setRecentOpen] = useState(false);

  const choose = (type: string) => {
    setAgentType(type);
    setPresetLabel(getAgentDefinition(type)?.launchPresets[0]?.label ?? null);
    setCustomMode(false);
    setCustomCommand("");
  };

  // Each opening: the default directory, the installed versions, the last used agent.
  useEachOpening(open, () => {
    setCwd(defaultCwd);
    setError(null);
    setRecentOpen(false);
    const last = getAgentDefinition(useSettingsStore.getState().settings.lastUsedAgentType);
    if (last) {
      setAgentType(last.type);
      const first = last.launchPresets[0]?.label ?? null;
      setPresetLabel((current) => (last.launchPresets.some((preset) => preset.label === current) ? current : first));
    }
    if (!isDesktopShell()) return;
    agentTrackerApi
      .detectAgentVersions(false)
      .then((list) => setVersions(Array.isArray(list) ? (list as unknown as AgentVersion[]) : []))
      .catch((failure: unknown) => console.error("[agent] version detect failed:", failure));
  });

  const agent = getAgentDefinition(agentType);

  const load = async (config: AgentLaunchConfig) => {
    setError(null);
    let loaded = config;
    try {
      loaded = await withStoredValues(config);
    } catch (failure) {
      setError(t("launcher.readFailed", { error: errorText(failure) }));
    }
    setAgentType(loaded.agentType);
    setCwd(loaded.cwd);
    setPrompt(loaded.prompt ?? "");
    setName(loaded.name);
    setChannels({
      tessary: loaded.channels?.tessary ?? false,
      discord: loaded.channels?.discord ?? false,
      telegram: loaded.channels?.telegram ?? false,
      role: loaded.channelRole ?? "supervisor",
    });
    if (loaded.customCommand !== undefined) {
      setCustomMode(true);
      setCustomCommand(loaded.customCommand);
      setPresetLabel(null);
    } else {
      setCustomMode(false);
      setCustomCommand("");
      setPresetLabel(loaded.presetLabel ?? null);
    }
    const entries = Object.entries(loaded.envVars);
    setRows(entries.length > 0 ? entries.map(([key, value]) => ({ name: key, value })) : [EMPTY_ROW]);
    setShown(new Set());
  };

  const remove = (id: string) => {
    deleteLaunchConfig(id).catch((failure: unknown) => setError(t("launcher.deleteFailed", { error: errorText(failure) })));
  };

  const launch = async () => {
    if (!agent || busy) return;
    setBusy(true);
    setError(null);
    const { tessary, discord, telegram, role } = channels;
    const config = buildConfig({
      agentType,
      cwd,
      presetLabel,
      customMode,
      customCommand,
      rows,
      prompt,
      channels: agentType === "claude-code" ? { tessary, discord, telegram } : { tessary: false, discord: false, telegram: false },
      channelRole: role,
      name,
    });
    try {
      if (save) {
        try {
          await saveLaunchConfig(config);
        } catch (failure) {
          setError(t("launcher.saveFailed", { error: errorText(failure) }));
          return;
        }
      }
      await useSettingsStore
        .getState()
        .updateSettings({ lastUsedAgentType: agentType })
        .catch((failure: unknown) => console.error("[agent] failed to store the last agent:", failure));
      onClose();
      await onLaunch(config);
    } finally {
      setBusy(false);
    }
  };

  const browse = async () => {
    try {
      const chosen = await chooseWorkingDirectory(t("launcher.selectWorkingDirectory"), cwd);
      if (chosen) setCwd(chosen);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const updateRow = (index: number, change: Partial<EnvRow>) =>
    setRows((current) => current.map((row, position) => (position === index ? { ...row, ...change } : row)));

  if (!open) return null;
  const recent = recentDirectories(configs);

  return (
    <Dialog title={t("launcher.title")} onClose={onClose} className="launcher" testId="agent-launcher">
      <button type="button" className="icon-button launcher__close" aria-label={t("launcher.close")} title={t("launcher.close")} onClick={onClose}>
        <X size={16} aria-hidden />
      </button>

      {configs.length > 0 && (
        <section className="launcher__section">
          <h3>{t("launcher.savedConfigurations")}</h3>
          <div className="launcher__chips">
            {configs.map((config) => (
              <span key={config.id} className="launcher__chip" data-testid="launcher-config">
                <button type="button" className="launcher__chip-main" title={config.name} onClick={() => void load(config)}>
                  <span aria-hidden>{getAgentDefinition(config.agentType)?.emoji ?? "🤖"}</span>
                  <span className="launcher__chip-name">{config.name}</span>
                </button>
                <button type="button" className="launcher__chip-delete" aria-label={t("launcher.deleteConfig")} title={t("launcher.deleteConfig")} onClick={() => remove(config.id)}>
                  <X size={12} aria-hidden />
                </button>
              </span>
            ))}
          </div>
        </section>
      )}

      <section className="launcher__section">
        <h3>{t("launcher.agent")}</h3>
        <div className="launcher__agents" role="radiogroup" aria-label={t("launcher.agent")}>
          {AGENT_DEFINITIONS.map((definition) => {
            const version = versions.find((entry) => entry.agentId === definition.type);
            const installed = Boolean(version?.installed);
            return (
              <button
                key={definition.type}
                type="button"
                role="radio"
                aria-checked={agentType === definition.type}
                className={`launcher__agent${agentType === definition.type ? " launcher__agent--on" : ""}${installed ? "" : " launcher__agent--missing"}`}
                data-testid={`launcher-agent-${definition.type}`}
                onClick={() => choose(definition.type)}
              >
                <span className="launcher__agent-icon" aria-hidden>{definition.emoji}</span>
                <span className="launcher__agent-name">{definition.displayName}</span>
                <span className="launcher__agent-version">{installed ? (version?.version ?? "") : t("launcher.notInstalled")}</span>
              </button>
            );
          })}
        </div>
      </section>

      {agent && agent.launchPresets.length > 0 && (
        <section className="launcher__section">
          <h3>{t("launcher.launchPreset")}</h3>
          <div className="launcher__presets" role="radiogroup" aria-label={t("launcher.launchPreset")}>
            {agent.launchPresets.map((preset) => (
              <label key={preset.label} className="launcher__preset">
                <input
                  type="radio"
                  name="launcher-preset"
                  checked={!customMode && presetLabel === preset.label}
                  onChange={() => {
                    setCustomMode(false);
                    setPresetLabel(preset.label);
                  }}
                />
                <span className="launcher__preset-label">{preset.label}</span>
                {preset.description && <span className="launcher__preset-description">{preset.description}</span>}
                <code>{preset.command}</code>
              </label>
            ))}
            <label className="launcher__preset">
              <input type="radio" name="launcher-preset" checked={customMode} onChange={() => setCustomMode(true)} data-testid="launcher-custom" />
              <span className="launcher__preset-label">{t("launcher.custom")}</span>
            </label>
          </div>
          {customMode && (
            <>
              <textarea
                className="launcher__input launcher__mono"
                rows={2}
                value={customCommand}
                placeholder={t("launcher.customHint", { binary: agent.binaryName || "agent" })}
                onChange={(event) => setCustomCommand(event.target.value)}
                data-testid="launcher-custom-command"
              />
              {agent.cliFlags.length > 0 && (
                <div className="launcher__flags">
                  <span className="launcher__hint">{t("launcher.clickToAddFlag")}</span>
                  {agent.cliFlags.map((flag) => (
                    <button
                      key={flag.flag}
                      type="button"
                      className="launcher__flag"
                      title={flag.description}
                      onClick={() => setCustomCommand((text) => withFlag(text, agent, flag.flag))}
                    >
                      <code>{flag.flag}</code>
                      <span>{flag.description}</span>
                    </button>
                  ))}
                </div>
              )}
            </>
          )}
        </section>
      )}

      <section className="launcher__section">
        <h3>{t("launcher.workingDirectory")}</h3>
        <div className="launcher__row">
          <input
            className="launcher__input"
            value={cwd}
            placeholder="~/projects/my-app"
            onChange={(event) => setCwd(event.target.value)}
            data-testid="launcher-cwd"
          />
          <button type="button" className="settings-button" onClick={() => void browse()}>
            <FolderOpen size={14} aria-hidden />
            {t("launcher.browse")}
          </button>
          {recent.length > 0 && (
            <span className="launcher__recent-anchor">
              <button type="button" className="icon-button" title={t("launcher.recentDirectories")} aria-label={t("launcher.recentDirectories")} onClick={() => setRecentOpen((value) => !value)}>
                <History size={16} aria-hidden />
              </button>
              {recentOpen && (
                <div className="menu launcher__recent" role="menu">
                  {recent.map((directory) => (
                    <button
                      key={directory}
                      type="button"
                      role="menuitem"
                      className="menu__item"
                      onClick={() => {
                        setCwd(directory);
                        setRecentOpen(false);
                      }}
                    >
                      {directory}
                    </button>
                  ))}
                </div>
              )}
            </span>
          )}
        </div>
      </section>

      <section className="launcher__section">
        <h3>{t("launcher.environmentVariables")}</h3>
        {agent?.envKey && (
          <p className="launcher__hint">
            {t("launcher.usesKey")}
            <code>{agent.envKey}</code>
          </p>
        )}
        {rows.map((row, index) => (
          <div key={index} className="launcher__row launcher__env">
            <input
              className="launcher__input launcher__mono"
              value={row.name}
              placeholder="KEY"
              aria-label={t("launcher.variableName")}
              onChange={(event) => updateRow(index, { name: event.target.value })}
              data-testid={`launcher-env-name-${index}`}
            />
            <span aria-hidden>=</span>
            <input
              className="launcher__input launcher__mono"
              type={shown.has(index) ? "text" : "password"}
              value={row.value}
              placeholder="value"
              aria-label={t("launcher.variableValue")}
              autoComplete="off"
              onChange={(event) => updateRow(index, { value: event.target.value })}
              data-testid={`launcher-env-value-${index}`}
            />
            <button
              type="button"
              className="settings-button"
              onClick={() =>
                setShown((current) => {
                  const next = new Set(current);
                  if (next.has(index)) next.delete(index);
                  else next.add(index);
                  return next;
                })
              }
            >
              {shown.has(index) ? t("launcher.hide") : t("launcher.show")}
            </button>
            <button type="button" className="settings-button" onClick={() => setRows((current) => current.filter((_, position) => position !== index))}>
              {t("launcher.remove")}
            </button>
          </div>
        ))}
        <button type="button" className="settings-button" onClick={() => setRows((current) => [...current, EMPTY_ROW])}>
          <Plus size={14} aria-hidden />
          {t("launcher.addVariable")}
        </button>
      </section>

      {agentType === "claude-code" && (
        <section className="launcher__section">
          <h3>{t("launcher.channel")}</h3>
          <ChannelSelector selection={channels} onChange={setChannels} />
        </section>
      )}

      <section className="launcher__section">
        <h3>{t("launcher.initialPrompt")}</h3>
        <textarea
          className="launcher__input"
          rows={3}
          value={prompt}
          placeholder={t("launcher.promptHint")}
          onChange={(event) => setPrompt(event.target.value)}
          data-testid="launcher-prompt"
        />
      </section>

      {error && (
        <p className="launcher__error" role="alert">
          {error}
        </p>
      )}

      <div className="launcher__footer">
        <label className="launcher__save">
          <input type="checkbox" checked={save} onChange={(event) => setSave(event.target.checked)} data-testid="launcher-save" />
          {t("launcher.saveConfiguration")}
        </label>
        {save && (
          <input className="launcher__input launcher__name" value={name} placeholder={t("launcher.configName")} onChange={(event) => setName(event.target.value)} data-testid="launcher-name" />
        )}
        <span className="launcher__spacer" />
        <button type="button" className="settings-button" onClick={onClose}>
          {t("launcher.cancel")}
        </button>
        <button type="button" className="settings-button settings-button--primary" disabled={!agent || busy} onClick={() => void launch()} data-testid="launcher-launch">
          {busy ? t("launcher.launching") : t("launcher.launch")}
        </button>
      </div>
    </Dialog>
  );
}
