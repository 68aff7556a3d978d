// Records exchanged with the core, in their JSON form (camelCase keys, times in epoch ms).
// Records that no view reads yet are kept open; their views narrow them when they arrive.

/** The singleton settings row. */
export interface Settings {
  defaultAction: string;
  startMinimized: boolean;
  language: string;
  theme: string;
  palettePosition: string;
  windowOpacity: number;
  hotkeyOpenPalette: string;
  hotkeyOpenLibrary: string;
  aiLanguage: string;
  aiEnabled: boolean;
  aiShowDataDisclosure: boolean;
  aiProvider: string;
  aiModel: string;
  syncSensitiveMode: string;
  paletteAlwaysShowFilter: boolean;
  trayClickAction: string;
  paletteFontScale: string;
  libraryFontScale: string;
  paletteWindowScale: string;
  onboardingComplete: boolean;
  terminalShell: string;
  terminalFontSize: number;
  agentTrackingEnabled: boolean;
  agentClaudeCodePath: string;
  agentIdleNotification: boolean;
  agentSystemNotification: boolean;
  agentSoundAlert: boolean;
  agentSoundType: string;
  agentNotifyOnlyBackground: boolean;
  usageResetNotification: boolean;
  meterShowContext: boolean;
  meterShowFiveHour: boolean;
  meterShowSevenDay: boolean;
  meterShowCopilotRequests: boolean;
  layoutPresets: string;
  channelRoleTemplates: string;
  agentLaunchConfigs: string;
  lastUsedAgentType: string;
  commandNotificationEnabled: boolean;
  commandNotificationThreshold: number;
  updateChannel: string;
  telemetryEnabled: boolean;
  buddyConfig: string;
}

export type UpdateSettingsInput = Partial<Settings>;

/** A record whose fields no view of this page reads yet. */
export type JsonRecord = Record<string, unknown>;

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
}

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}
