// The agent channel on the command line: the variables that name a session and its role for the
// channel server, the flags that attach Claude Code to the channel and to the external plug-ins,
// and the lines typed into the panes of a channel layout.

export type ChannelRole = "supervisor" | "worker";

/** The channels one launch joins, and its role on the Tessary channel. */
export interface ChannelSelection {
  tessary: boolean;
  discord: boolean;
  telegram: boolean;
  role: ChannelRole;
}

export const NO_CHANNELS: ChannelSelection = { tessary: false, discord: false, telegram: false, role: "supervisor" };

/** Readiness of the channel on this machine, as the core reports it. */
export interface ChannelStatus {
  bunInstalled: boolean;
  bunVersion: string | null;
  claudeInstalled: boolean;
  claudeVersion: string | null;
  claudeVersionOk: boolean;
  installedInClaude: boolean;
}

export interface ChannelPluginStatus {
  discordInstalled: boolean;
  telegramInstalled: boolean;
}

export const MIN_CLAUDE_VERSION = "2.1.80";
export const BUN_WEBSITE = "https://bun.sh";
export const CLAUDE_CODE_DOCS = "https://docs.anthropic.com/en/docs/claude-code/overview";

export const TESSARY_CHANNEL_FLAG = " --dangerously-load-development-channels server:tessary-channel";
export const DISCORD_CHANNEL_FLAG = " --channels plugin:discord@claude-plugins-official";
export const TELEGRAM_CHANNEL_FLAG = " --channels plugin:telegram@claude-plugins-official";
export const SKIP_PERMISSIONS_FLAG = " --dangerously-skip-permissions";

export function isChannelReady(status: ChannelStatus | null): boolean {
  return !!status && status.bunInstalled && status.claudeInstalled && status.claudeVersionOk && status.installedInClaude;
}

/** `length` random base-36 characters (0-9, a-z). */
export function randomChannelId(length = 4, random: () => number = Math.random): string {
  let id = "";
  for (let index = 0; index < length; index += 1) id += Math.floor(random() * 36).toString(36);
  return id;
}

/** The variables put before the agent command of a single launch; "" without the Tessary channel. */
export function channelPrefix(selection: ChannelSelection, id: string = randomChannelId()): string {
  if (!selection.tessary) return "";
  const role = selection.role ?? "supervisor";
  return `TESSARY_SESSION=${role}-${id} TESSARY_ROLE=${role} `;
}

/** The flags put after the agent command of a single launch, in channel order. */
export function channelFlags(selection: ChannelSelection): string {
  return (
    (selection.tessary ? TESSARY_CHANNEL_FLAG : "") +
    (selection.discord ? DISCORD_CHANNEL_FLAG : "") +
    (selection.telegram ? TELEGRAM_CHANNEL_FLAG : "")
  );
}

/** `command` joined to the channels of `selection`. */
export function withChannels(command: string, selection: ChannelSelection, id?: string): string {
  return channelPrefix(selection, id) + command + channelFlags(selection);
}

/** The layout request of the channel setup dialog. */
export interface ChannelLayoutConfig {
  cwd: string;
  workerCount: number;
  autoApprove: boolean;
  enableDiscord: boolean;
  enableTelegram: boolean;
  supervisorRole: string;
  workerRoles: string[];
}

/** A text as one single-quoted shell word. */
function singleQuoted(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

export interface ChannelPaneLine {
  /** The pane's `TESSARY_SESSION` value, by which the channel panel finds the pane. */
  channelName: string;
  /** The command line with its line feed. */
  line: string;
}

/** The supervisor's line, then one per worker, for a layout with id `id`. */
export function channelLayoutLines(config: ChannelLayoutConfig, id: string): ChannelPaneLine[] {
  const skip = config.autoApprove ? SKIP_PERMISSIONS_FLAG : "";
  const describe = (role: string | undefined) => (role ? ` TESSARY_ROLE_DESC=${singleQuoted(role)}` : "");
  const supervisorName = `supervisor-${id}`;
  const lines: ChannelPaneLine[] = [
    {
      channelName: supervisorName,
      line:
        `TESSARY_SESSION=${supervisorName} TESSARY_ROLE=supervisor${describe(config.supervisorRole)} claude` +
        TESSARY_CHANNEL_FLAG +
        (config.enableDiscord ? DISCORD_CHANNEL_FLAG : "") +
        (config.enableTelegram ? TELEGRAM_CHANNEL_FLAG : "") +
        `${skip}\n`,
    },
  ];
  for (let worker = 1; worker <= config.workerCount; worker += 1) {
    const name = `worker-${worker}-${id}`;
    lines.push({
      channelName: name,
      line: `TESSARY_SESSION=${name} TESSARY_ROLE=worker${describe(config.workerRoles[worker - 1])} claude${TESSARY_CHANNEL_FLAG}${skip}\n`,
    });
  }
  return lines;
}
