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

/** A schedule as the core sends it; keys the core may leave out are optional. */
export interface ScheduledCommand {
  id: string;
  name: string;
  command: string;
  isEnabled: boolean;
  cronExpression?: string;
  workingDirectory?: string;
  timezone?: string | null;
  timeoutSeconds?: number;
  timeoutMode?: string;
  idleTimeoutSeconds?: number;
  longRunMultiplier?: number | null;
  requireConfirm?: boolean;
  envVars?: string | null;
  retryCount?: number;
  retryIntervalSeconds?: number;
  notifyOnSuccess?: boolean;
  notifyOnFailure?: boolean;
  conditionCommand?: string | null;
  conditionTimeoutSeconds?: number;
  failurePattern?: string | null;
  failurePatternIsRegex?: boolean;
  onSuccessScheduleId?: string | null;
  onFailureScheduleId?: string | null;
  flowGroupId?: string | null;
  flowX?: number;
  flowY?: number;
  nextRunAt?: number | null;
  lastRunAt?: number | null;
  lastStatus?: string | null;
  createdAt?: number;
  updatedAt?: number;
}

/** One recorded run of a schedule. */
export interface ScheduleExecution {
  id: string;
  scheduleId: string;
  startedAt: number;
  finishedAt?: number;
  durationMs: number;
  exitCode?: number | null;
  stdout?: string | null;
  stderr?: string | null;
  status: string;
  attempt?: number;
  triggerSource?: string | null;
  parentExecutionId?: string | null;
  chainDepth?: number;
  conditionOutput?: string | null;
}
