// Agent launch configurations: their JSON form in the `agentLaunchConfigs` setting (names only;
// values live in the desktop's secret store), the environment a launch hands to the new shell,
// and the command line typed into it, which never holds a variable's value.
import { launchSecretsApi } from "../../lib/api";
import { useSettingsStore } from "../settings/settingsStore";
import { getAgentDefinition, type AgentDefinition } from "./agentDefinitions";
import { channelFlags, channelPrefix, randomChannelId, type ChannelRole } from "./channelLaunch";

export interface LaunchChannels {
  tessary: boolean;
  discord: boolean;
  telegram: boolean;
}

export interface AgentLaunchConfig {
  id: string;
  name: string;
  agentType: string;
  cwd: string;
  presetLabel?: string;
  customCommand?: string;
  envVars: Record<string, string>;
  prompt?: string;
  channels?: LaunchChannels;
  channelRole?: ChannelRole;
}

export interface EnvRow {
  name: string;
  value: string;
}

const SHELL_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

export function isShellName(name: string): boolean {
  return SHELL_NAME.test(name);
}

/** Rows with a name, trimmed, in order; a later row of the same name wins. */
export function collectVariables(rows: readonly EnvRow[]): Record<string, string> {
  const variables: Record<string, string> = {};
  for (const row of rows) {
    const name = row.name.trim();
    if (name) variables[name] = row.value;
  }
  return variables;
}

/**
 * What the secret store keeps: every named row with a value, whether or not the shell can take its
 * name (a row "1BAD = zzz" keeps its value; only the environment leaves it out).
 */
export function storedValues(variables: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(variables).filter(([, value]) => value !== ""));
}

/** What the new shell gets in its environment: shell names with a value only. */
export function launchEnvironment(variables: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(variables).filter(([name, value]) => isShellName(name) && value !== ""));
}

/** The configuration's command before the channel flags. */
export function launchCommand(config: AgentLaunchConfig): string {
  const agent = getAgentDefinition(config.agentType);
  if (config.customCommand) return config.customCommand;
  const preset = agent?.launchPresets.find((candidate) => candidate.label === config.presetLabel);
  return preset?.command ?? agent?.launchCommand ?? config.agentType;
}

/**
 * The line typed into the new shell (without its line feed): the channel variables, the command
 * and the channel flags. Variable values travel in the shell's environment, never on this line.
 */
export function launchLine(config: AgentLaunchConfig, channelId: string = randomChannelId()): string {
  const channels = config.channels ?? { tessary: false, discord: false, telegram: false };
  const selection = { ...channels, role: config.channelRole ?? "supervisor" };
  return channelPrefix(selection, channelId) + launchCommand(config) + channelFlags(selection);
}

/** The custom text with a flag (and its placeholder) appended. */
export function withFlag(text: string, agent: AgentDefinition, flag: string): string {
  const entry = agent.cliFlags.find((candidate) => candidate.flag === flag);
  const base = text.trim() === "" ? agent.binaryName : text;
  return `${base} ${flag}${entry?.hasValue ? ` ${entry.placeholder}` : ""}`.trim();
}

/** The working directories of the saved configurations, last saved first, without blanks or repeats. */
export function recentDirectories(configs: readonly AgentLaunchConfig[]): string[] {
  const seen = new Set<string>();
  const result: string[] = [];
  for (const config of [...configs].reverse()) {
    if (!config.cwd || seen.has(config.cwd)) continue;
    seen.add(config.cwd);
    result.push(config.cwd);
  }
  return result;
}

export interface LaunchForm {
  agentType: string;
  cwd: string;
  presetLabel: string | null;
  customMode: boolean;
  customCommand: string;
  rows: readonly EnvRow[];
  prompt: string;
  channels: LaunchChannels;
  channelRole: ChannelRole;
  name: string;
}

/** A configuration from the dialog's fields, keys in their stored order, keys without a value left out. */
export function buildConfig(form: LaunchForm, id: string = crypto.randomUUID()): AgentLaunchConfig {
  const anyChannel = form.channels.tessary || form.channels.discord || form.channels.telegram;
  return {
    id,
    name: form.name.trim() || getAgentDefinition(form.agentType)?.displayName || form.agentType,
    agentType: form.agentType,
    cwd: form.cwd,
    ...(form.customMode ? { customCommand: form.customCommand } : form.presetLabel ? { presetLabel: form.presetLabel } : {}),
    envVars: collectVariables(form.rows),
    ...(form.prompt ? { prompt: form.prompt } : {}),
    ...(anyChannel ? { channels: { ...form.channels } } : {}),
    ...(form.channels.tessary ? { channelRole: form.channelRole } : {}),
  };
}

function isConfig(value: unknown): value is AgentLaunchConfig {
  if (value === null || typeof value !== "object") return false;
  const record = value as Record<string, unknown>;
  return typeof record.id === "string" && typeof record.agentType === "string";
}

/** The stored list; empty for an empty or unreadable text. */
export function readLaunchConfigs(text: string = useSettingsStore.getState().settings.agentLaunchConfigs): AgentLaunchConfig[] {
  try {
    const parsed: unknown = JSON.parse(text || "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(isConfig).map((config) => ({
      ...config,
      name: typeof config.name === "string" ? config.name : config.agentType,
      cwd: typeof config.cwd === "string" ? config.cwd : "",
      envVars: config.envVars && typeof config.envVars === "object" ? config.envVars : {},
    }));
  } catch {
    return [];
  }
}

/** The configuration as the setting stores it: every variable's value emptied. */
export function storedForm(config: AgentLaunchConfig): AgentLaunchConfig {
  return { ...config, envVars: Object.fromEntries(Object.keys(config.envVars).map((name) => [name, ""])) };
}

/**
 * Saves a configuration: its values into the secret store first (a failure stops the save, so
 * no value is ever stored in the setting), then the setting with names only.
 */
export async function saveLaunchConfig(config: AgentLaunchConfig): Promise<void> {
  const values = storedValues(config.envVars);
  if (Object.keys(values).length > 0) await launchSecretsApi.store(config.id, values);
  const list = readLaunchConfigs().filter((candidate) => candidate.id !== config.id);
  list.push(storedForm(config));
  await useSettingsStore.getState().updateSettings({ agentLaunchConfigs: JSON.stringify(list) });
}

/** Deletes a configuration and its item in the secret store. */
export async function deleteLaunchConfig(id: string): Promise<void> {
  const list = readLaunchConfigs().filter((candidate) => candidate.id !== id);
  await useSettingsStore.getState().updateSettings({ agentLaunchConfigs: JSON.stringify(list) });
  await launchSecretsApi.remove(id);
}

/** A saved configuration with its values from the secret store (a value kept in the text stays). */
export async function withStoredValues(config: AgentLaunchConfig): Promise<AgentLaunchConfig> {
  const names = Object.keys(config.envVars);
  if (names.length === 0) return config;
  const stored = await launchSecretsApi.read(config.id);
  const envVars: Record<string, string> = {};
  for (const name of names) envVars[name] = config.envVars[name] || (typeof stored[name] === "string" ? stored[name] : "");
  return { ...config, envVars };
}
