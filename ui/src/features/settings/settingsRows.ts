// The rows of the categories General, Appearance, Hotkeys, AI Features and the fixed part of
// Terminal (the context-monitor and layout rows are added by the page).
import type { TFunction } from "i18next";
import { LANGUAGES, NATIVE_LANGUAGE_NAMES } from "../../lib/i18n";
import type { SettingItem } from "./SettingRow";
import type { SelectOption } from "./controls";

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

/** Rows labelled and described through `t` (the keys are given whole, so they can be searched for). */
function rowMakers(t: T) {
  return {
    toggle: (id: string, label: string, description: string): SettingItem => ({
      id,
      type: "toggle",
      label: t(label),
      description: t(description),
    }),
    select: (id: string, label: string, description: string, options: SelectOption[]): SettingItem => ({
      id,
      type: "select",
      label: t(label),
      description: t(description),
      options,
    }),
    separator: (id: string, label: string): SettingItem => ({ id, type: "separator", label: t(label) }),
    button: (id: string, label: string, description: string, buttonLabel: string, onClick: () => void): SettingItem => ({
      id,
      type: "button",
      label: t(label),
      description: t(description),
      buttonLabel: t(buttonLabel),
      onClick,
    }),
  };
}

function scaleOptions(t: T): SelectOption[] {
  return [
    { value: "default", label: t("appearance.default") },
    { value: "comfortable", label: t("appearance.comfortable") },
    { value: "large", label: t("appearance.large") },
  ];
}

export function generalRows(t: T): SettingItem[] {
  const { select, toggle } = rowMakers(t);
  return [
    select("startMinimized", "general.launchBehavior", "general.launchBehaviorDesc", [
      { value: "false", label: t("general.showWindow") },
      { value: "true", label: t("general.startMinimized") },
    ]),
    select("trayClickAction", "general.trayClickAction", "general.trayClickActionDesc", [
      { value: "open_palette", label: t("general.openPalette") },
      { value: "open_library", label: t("general.openSnippets") },
    ]),
    select(
      "language",
      "general.language",
      "general.languageDesc",
      LANGUAGES.map((code) => ({ value: code, label: NATIVE_LANGUAGE_NAMES[code] })),
    ),
    toggle("telemetryEnabled", "general.telemetry", "general.telemetryDesc"),
  ];
}

export function appearanceRows(t: T): SettingItem[] {
  const { select, toggle } = rowMakers(t);
  const sizes: Record<string, string> = { default: "(600×500)", comfortable: "(700×580)", large: "(800×660)" };
  return [
    select("theme", "appearance.theme", "appearance.themeDesc", [
      { value: "dark", label: t("appearance.dark") },
      { value: "light", label: t("appearance.light") },
      { value: "system", label: t("appearance.system") },
    ]),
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
    toggle("paletteAlwaysShowFilter", "appearance.alwaysShowFilter", "appearance.alwaysShowFilterDesc"),
    select("paletteFontScale", "appearance.paletteFontSize", "appearance.paletteFontSizeDesc", scaleOptions(t)),
    select("libraryFontScale", "appearance.libraryFontSize", "appearance.libraryFontSizeDesc", scaleOptions(t)),
    select(
      "paletteWindowScale",
      "appearance.paletteWindowSize",
      "appearance.paletteWindowSizeDesc",
      scaleOptions(t).map((option) => ({ ...option, label: `${option.label} ${sizes[option.value]}` })),
    ),
  ];
}

export function hotkeyRows(t: T): SettingItem[] {
  return [
    { id: "hotkeyOpenPalette", type: "hotkey", label: t("hotkeys.openPalette"), description: t("hotkeys.openPaletteDesc") },
    { id: "hotkeyOpenLibrary", type: "hotkey", label: t("hotkeys.openLibrary"), description: t("hotkeys.openLibraryDesc") },
  ];
}

export function aiRows(t: T): SettingItem[] {
  const { select, toggle } = rowMakers(t);
  return [
    toggle("aiEnabled", "ai.enableAI", "ai.enableAIDesc"),
    toggle("aiShowDataDisclosure", "ai.showDataDisclosure", "ai.showDataDisclosureDesc"),
    select(
      "aiLanguage",
      "ai.responseLanguage",
      "ai.responseLanguageDesc",
      AI_LANGUAGES.map(([value, label]) => ({ value, label })),
    ),
  ];
}

/** The terminal rows up to (not including) the context monitor and the layout presets. */
export function terminalRows(t: T, actions: { statusBars: () => void; buddySync: () => void; buddyCustomize: () => void }): SettingItem[] {
  const { select, toggle, separator, button } = rowMakers(t);
  return [
    separator("sepAgentNotifications", "terminal.agentNotifications"),
    toggle("agentIdleNotification", "terminal.idleToast", "terminal.idleToastDesc"),
    toggle("agentSystemNotification", "terminal.systemNotification", "terminal.systemNotificationDesc"),
    toggle("agentSoundAlert", "terminal.soundAlert", "terminal.soundAlertDesc"),
    select("agentSoundType", "terminal.alertSound", "terminal.alertSoundDesc", [
      { value: "default", label: t("terminal.soundDefault") },
      { value: "ping", label: t("terminal.soundPing") },
      { value: "pop", label: t("terminal.soundPop") },
    ]),
    toggle("agentNotifyOnlyBackground", "terminal.notifyBackground", "terminal.notifyBackgroundDesc"),
    separator("sepUsageReset", "terminal.usageResetNotifications"),
    toggle("usageResetNotification", "terminal.usageResetNotify", "terminal.usageResetNotifyDesc"),
    separator("sepCommandNotifications", "terminal.commandNotifications"),
    toggle("commandNotificationEnabled", "terminal.longRunning", "terminal.longRunningDesc"),
    select(
      "commandNotificationThreshold",
      "terminal.threshold",
      "terminal.thresholdDesc",
      THRESHOLDS.map(([value, label]) => ({ value: String(value), label })),
    ),
    separator("sepStatusBars", "terminal.statusBars"),
    button("statusBars", "terminal.visibleStatusBars", "terminal.visibleStatusBarsDesc", "terminal.configure", actions.statusBars),
    separator("sepBuddy", "buddy.sectionTitle"),
    toggle("buddyEnabled", "buddy.enabled", "buddy.enabledDesc"),
    button("buddySync", "buddy.sync", "buddy.syncDesc", "buddy.syncBtn", actions.buddySync),
    {
      ...button("buddyCustomize", "buddy.accessoriesTitle", "buddy.customizeDesc", "buddy.customizeBtn", actions.buddyCustomize),
      variant: "primary",
    },
  ];
}
