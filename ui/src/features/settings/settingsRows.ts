// The rows of the categories General, Appearance, Hotkeys, AI Features and the fixed part of
// Terminal (the context-monitor and layout rows are added by the page).
import type { TFunction } from "i18next";
import { LANGUAGES, NATIVE_LANGUAGE_NAMES } from "../../lib/i18n";
import type { SettingItem } from "./SettingRow";

export type CategoryId =
  | "general"
  | "appearance"
  | "hotkeys"
  | "terminal"
  | "ai"
  | "integrations"
  | "packs"
  | "security"
  | "data"
  | "updates"
  | "account";

export const NAV_CATEGORIES: readonly Exclude<CategoryId, "account">[] = [
  "general",
  "appearance",
  "hotkeys",
  "terminal",
  "ai",
  "integrations",
  "packs",
  "security",
  "data",
  "updates",
];

export function isCategory(value: string | null): value is CategoryId {
  return value === "account" || (NAV_CATEGORIES as readonly string[]).includes(value ?? "");
}

const AI_LANGUAGES: ReadonlyArray<readonly [string, string]> = [
  ["zh-TW", "繁體中文 (Traditional Chinese)"],
  ["zh-CN", "简体中文 (Simplified Chinese)"],
  ["en", "English"],
  ["ja", "日本語 (Japanese)"],
  ["ko", "한국어 (Korean)"],
  ["es", "Español (Spanish)"],
  ["fr", "Français (French)"],
  ["de", "Deutsch (German)"],
];

const THRESHOLDS: ReadonlyArray<readonly [number, string]> = [
  [5, "5s"],
  [10, "10s"],
  [15, "15s"],
  [30, "30s"],
  [60, "60s"],
  [120, "2min"],
  [300, "5min"],
];

type T = TFunction<"settings">;

function scaleOptions(t: T) {
  return [
    { value: "default", label: t("appearance.default") },
    { value: "comfortable", label: t("appearance.comfortable") },
    { value: "large", label: t("appearance.large") },
  ];
}

export function generalRows(t: T): SettingItem[] {
  return [
    {
      id: "startMinimized",
      type: "select",
      label: t("general.launchBehavior"),
      description: t("general.launchBehaviorDesc"),
      options: [
        { value: "false", label: t("general.showWindow") },
        { value: "true", label: t("general.startMinimized") },
      ],
    },
    {
      id: "trayClickAction",
      type: "select",
      label: t("general.trayClickAction"),
      description: t("general.trayClickActionDesc"),
      options: [
        { value: "open_palette", label: t("general.openPalette") },
        { value: "open_library", label: t("general.openSnippets") },
      ],
    },
    {
      id: "language",
      type: "select",
      label: t("general.language"),
      description: t("general.languageDesc"),
      options: LANGUAGES.map((code) => ({ value: code, label: NATIVE_LANGUAGE_NAMES[code] })),
    },
    {
      id: "telemetryEnabled",
      type: "toggle",
      label: t("general.telemetry"),
      description: t("general.telemetryDesc"),
    },
  ];
}

export function appearanceRows(t: T): SettingItem[] {
  const sizes: Record<string, string> = { default: "(600×500)", comfortable: "(700×580)", large: "(800×660)" };
  return [
    {
      id: "theme",
      type: "select",
      label: t("appearance.theme"),
      description: t("appearance.themeDesc"),
      options: [
        { value: "dark", label: t("appearance.dark") },
        { value: "light", label: t("appearance.light") },
        { value: "system", label: t("appearance.system") },
      ],
    },
    {
      id: "windowOpacity",
      type: "slider",
      label: t("appearance.windowOpacity"),
      description: t("appearance.windowOpacityDesc"),
      min: 50,
      max: 100,
      step: 5,
      unit: "%",
    },
    {
      id: "paletteAlwaysShowFilter",
      type: "toggle",
      label: t("appearance.alwaysShowFilter"),
      description: t("appearance.alwaysShowFilterDesc"),
    },
    {
      id: "paletteFontScale",
      type: "select",
      label: t("appearance.paletteFontSize"),
      description: t("appearance.paletteFontSizeDesc"),
      options: scaleOptions(t),
    },
    {
      id: "libraryFontScale",
      type: "select",
      label: t("appearance.libraryFontSize"),
      description: t("appearance.libraryFontSizeDesc"),
      options: scaleOptions(t),
    },
    {
      id: "paletteWindowScale",
      type: "select",
      label: t("appearance.paletteWindowSize"),
      description: t("appearance.paletteWindowSizeDesc"),
      options: scaleOptions(t).map((option) => ({ ...option, label: `${option.label} ${sizes[option.value]}` })),
    },
  ];
}

export function hotkeyRows(t: T): SettingItem[] {
  return [
    { id: "hotkeyOpenPalette", type: "hotkey", label: t("hotkeys.openPalette"), description: t("hotkeys.openPaletteDesc") },
    { id: "hotkeyOpenLibrary", type: "hotkey", label: t("hotkeys.openLibrary"), description: t("hotkeys.openLibraryDesc") },
  ];
}

export function aiRows(t: T): SettingItem[] {
  return [
    { id: "aiEnabled", type: "toggle", label: t("ai.enableAI"), description: t("ai.enableAIDesc") },
    {
      id: "aiShowDataDisclosure",
      type: "toggle",
      label: t("ai.showDataDisclosure"),
      description: t("ai.showDataDisclosureDesc"),
    },
    {
      id: "aiLanguage",
      type: "select",
      label: t("ai.responseLanguage"),
      description: t("ai.responseLanguageDesc"),
      options: AI_LANGUAGES.map(([value, label]) => ({ value, label })),
    },
  ];
}

/** The terminal rows up to (not including) the context monitor and the layout presets. */
export function terminalRows(t: T, actions: { statusBars: () => void; buddySync: () => void; buddyCustomize: () => void }): SettingItem[] {
  const toggle = (id: string, label: string, description: string): SettingItem => ({
    id,
    type: "toggle",
    label: t(label),
    description: t(description),
  });
  return [
    { id: "sepAgentNotifications", type: "separator", label: t("terminal.agentNotifications") },
    toggle("agentIdleNotification", "terminal.idleToast", "terminal.idleToastDesc"),
    toggle("agentSystemNotification", "terminal.systemNotification", "terminal.systemNotificationDesc"),
    toggle("agentSoundAlert", "terminal.soundAlert", "terminal.soundAlertDesc"),
    {
      id: "agentSoundType",
      type: "select",
      label: t("terminal.alertSound"),
      description: t("terminal.alertSoundDesc"),
      options: [
        { value: "default", label: t("terminal.soundDefault") },
        { value: "ping", label: t("terminal.soundPing") },
        { value: "pop", label: t("terminal.soundPop") },
      ],
    },
    toggle("agentNotifyOnlyBackground", "terminal.notifyBackground", "terminal.notifyBackgroundDesc"),
    { id: "sepUsageReset", type: "separator", label: t("terminal.usageResetNotifications") },
    toggle("usageResetNotification", "terminal.usageResetNotify", "terminal.usageResetNotifyDesc"),
    { id: "sepCommandNotifications", type: "separator", label: t("terminal.commandNotifications") },
    toggle("commandNotificationEnabled", "terminal.longRunning", "terminal.longRunningDesc"),
    {
      id: "commandNotificationThreshold",
      type: "select",
      label: t("terminal.threshold"),
      description: t("terminal.thresholdDesc"),
      options: THRESHOLDS.map(([value, label]) => ({ value: String(value), label })),
    },
    { id: "sepStatusBars", type: "separator", label: t("terminal.statusBars") },
    {
      id: "statusBars",
      type: "button",
      label: t("terminal.visibleStatusBars"),
      description: t("terminal.visibleStatusBarsDesc"),
      buttonLabel: t("terminal.configure"),
      onClick: actions.statusBars,
    },
    { id: "sepBuddy", type: "separator", label: t("buddy.sectionTitle") },
    toggle("buddyEnabled", "buddy.enabled", "buddy.enabledDesc"),
    {
      id: "buddySync",
      type: "button",
      label: t("buddy.sync"),
      description: t("buddy.syncDesc"),
      buttonLabel: t("buddy.syncBtn"),
      onClick: actions.buddySync,
    },
    {
      id: "buddyCustomize",
      type: "button",
      label: t("buddy.accessoriesTitle"),
      description: t("buddy.customizeDesc"),
      buttonLabel: t("buddy.customizeBtn"),
      variant: "primary",
      onClick: actions.buddyCustomize,
    },
  ];
}
