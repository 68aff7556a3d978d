// The settings record of a fresh installation; the record a window holds until its first load
// answers (in English); and the sample record used outside the desktop shell or when the settings
// cannot be loaded (onboarding counted as done, so the routes show).
import type { Settings } from "../../lib/api";

export const DEFAULT_SETTINGS: Settings = {
  defaultAction: "copy",
  startMinimized: false,
  language: "zh-TW",
  theme: "dark",
  palettePosition: "center",
  windowOpacity: 100,
  hotkeyOpenPalette: "CommandOrControl+Shift+P",
  hotkeyOpenLibrary: "CommandOrControl+Shift+L",
  aiLanguage: "zh-TW",
  aiEnabled: true,
  aiShowDataDisclosure: true,
  aiProvider: "anthropic",
  aiModel: "",
  syncSensitiveMode: "redact",
  paletteAlwaysShowFilter: false,
  trayClickAction: "open_palette",
  paletteFontScale: "default",
  libraryFontScale: "default",
  paletteWindowScale: "default",
  onboardingComplete: false,
  terminalShell: "",
  terminalFontSize: 14,
  agentTrackingEnabled: true,
  agentClaudeCodePath: "",
  agentIdleNotification: true,
  agentSystemNotification: false,
  agentSoundAlert: false,
  agentSoundType: "default",
  agentNotifyOnlyBackground: true,
  usageResetNotification: true,
  meterShowContext: true,
  meterShowFiveHour: true,
  meterShowSevenDay: true,
  meterShowCopilotRequests: true,
  layoutPresets: "[]",
  channelRoleTemplates: "[]",
  agentLaunchConfigs: "[]",
  lastUsedAgentType: "",
  commandNotificationEnabled: true,
  commandNotificationThreshold: 30,
  updateChannel: "stable",
  telemetryEnabled: true,
  buddyConfig: "{}",
};

export const INITIAL_SETTINGS: Settings = { ...DEFAULT_SETTINGS, language: "en", aiLanguage: "en" };

export const mockSettings: Settings = {
  ...INITIAL_SETTINGS,
  onboardingComplete: true,
  hotkeyOpenLibrary: "CommandOrControl+Shift+O",
};
