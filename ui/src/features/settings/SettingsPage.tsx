// The settings page ("/settings?category=…"): a side navigation of categories and the chosen
// category's rows or panel. Every row writes through the settings store; a failed write is shown
// as a toast with the core's text and the row keeps the stored value.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useSearchParams } from "react-router";
import {
  ArrowLeft,
  CircleCheck,
  Database,
  Download,
  Keyboard,
  Loader2,
  Lock,
  Package,
  Palette,
  Plug,
  Settings as SettingsIcon,
  Sparkles,
  SquareTerminal,
  TriangleAlert,
} from "lucide-react";
import { agentTrackerApi, buddyApi, shortcutsApi, windowsApi, type Settings } from "../../lib/api";
import { isDesktopShell, errorText } from "../../lib/bridge";
import { notifications } from "../../lib/host";
import { DragRegion } from "../../app/DragRegion";
import { useShortcutStatus, type ShortcutOutcome } from "../../app/globalShortcuts";
import { toast } from "../../app/toastStore";
import { acceleratorLabel } from "../../lib/platform";
import { UpdatesSection } from "../updater/UpdatesSection";
import { useUpdaterStore } from "../updater/updaterStore";
import { PackStoreView } from "../packs/PackStoreView";
import { AccountPanel } from "../account/AccountPanel";
import { ApiKeyPanel } from "./ApiKeyPanel";
import { DataSection } from "./DataSection";
import { IntegrationsPanel } from "./IntegrationsPanel";
import { SettingRow, type SettingItem } from "./SettingRow";
import { BuddyCustomizeDialog, StatusBarsDialog } from "./SettingsDialogs";
import { SettingsConfirmDialog, type ConfirmRequest } from "./controls";
import { readBuddyConfig } from "./buddyConfig";
import { changeSetting, type RowValue } from "./changeHandler";
import {
  LAYOUT_PRESET_KINDS,
  describeLayoutPreset,
  parseLayoutPresets,
  replaceLayoutPreset,
  type LayoutPresetConfig,
  type LayoutPresetKind,
} from "./layoutPresets";
import { LayoutPresetModal } from "../terminal/LayoutPresetModal";
import { checkPermissions, UNKNOWN_PERMISSIONS, type PermissionState } from "./permissions";
import {
  NAV_CATEGORIES,
  aiRows,
  appearanceRows,
  generalRows,
  hotkeyRows,
  isCategory,
  terminalRows,
  type CategoryId,
} from "./settingsRows";
import { useSettingsStore } from "./settingsStore";
import "./settings.css";

const CATEGORY_ICONS: Record<Exclude<CategoryId, "account">, ReactNode> = {
  general: <SettingsIcon size={16} />,
  appearance: <Palette size={16} />,
  hotkeys: <Keyboard size={16} />,
  terminal: <SquareTerminal size={16} />,
  ai: <Sparkles size={16} />,
  integrations: <Plug size={16} />,
  packs: <Package size={16} />,
  security: <Lock size={16} />,
  data: <Database size={16} />,
  updates: <Download size={16} />,
};

/** The value a row shows for the stored settings. */
function rowValue(settings: Settings, id: string): RowValue | undefined {
  if (id === "buddyEnabled") return readBuddyConfig(settings.buddyConfig).enabled;
  const value = (settings as unknown as Record<string, unknown>)[id];
  if (typeof value === "boolean" && id === "startMinimized") return String(value);
  if (typeof value === "number" && id === "commandNotificationThreshold") return String(value);
  return value as RowValue | undefined;
}

export function SettingsPage() {
  const { t } = useTranslation("settings");
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const requested = params.get("category");
  const [category, setCategory] = useState<CategoryId>(isCategory(requested) ? requested : "general");
  const settings = useSettingsStore((s) => s.settings);
  const loadError = useSettingsStore((s) => s.loadError);
  const [resetting, setResetting] = useState(false);
  const updateAvailable = useUpdaterStore((s) => s.status === "available");
  const shortcuts = useShortcutStatus();

  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [statusBarsOpen, setStatusBarsOpen] = useState(false);
  const [buddyOpen, setBuddyOpen] = useState(false);
  const [presetKind, setPresetKind] = useState<LayoutPresetKind | null>(null);
  const [bridgeInstalled, setBridgeInstalled] = useState(false);
  const [permissions, setPermissions] = useState<PermissionState>(UNKNOWN_PERMISSIONS);
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    if (isCategory(requested)) setCategory(requested);
  }, [requested]);

  useEffect(() => {
    void useSettingsStore.getState().loadSettings();
    useUpdaterStore.getState().markBadgeSeen();
    if (!isDesktopShell()) return;
    agentTrackerApi
      .checkBridgeStatus()
      .then((status) => setBridgeInstalled(status["installed"] === true))
      .catch((error: unknown) => console.error("[settings] status check failed:", error));
  }, []);

  const runPermissionCheck = async (request: boolean) => {
    setChecking(true);
    const answer = await checkPermissions(request);
    if (answer) setPermissions(answer);
    setChecking(false);
  };

  useEffect(() => {
    if (category === "security") void runPermissionCheck(false);
  }, [category]);

  const onChange = (key: string, value: RowValue) => {
    void changeSetting(
      {
        settings: () => useSettingsStore.getState().settings,
        updateSettings: (input) => useSettingsStore.getState().updateSettings(input),
        notificationPermission: () => notifications.permission(),
        requestNotificationPermission: () => notifications.request(),
        resizePalette: (width, height) =>
          isDesktopShell() ? windowsApi.resizePaletteWindow(width, height) : Promise.resolve(null),
        reportFailure: (message) => toast.error(message),
        reportPermissionDenied: () => toast.warning(t("terminal.notificationDenied")),
      },
      key,
      value,
    );
  };

  const syncBuddy = async () => {
    try {
      const detected = (await buddyApi.detect()) ?? {};
      if (detected["detected"] !== true) {
        toast.info(t("buddy.notFound"));
        return;
      }
      const { name, species, rarity, shiny } = detected as { name: string; species: string; rarity: string; shiny: boolean };
      await useSettingsStore.getState().updateSettings({
        buddyConfig: JSON.stringify({ enabled: true, name, species, rarity, shiny }),
      });
      toast.success(t("buddy.detected", { name, species, rarity }));
    } catch (error) {
      console.error("Failed to detect buddy:", error);
      toast.error(errorText(error));
    }
  };

  const bridgeRow = (): SettingItem => {
    const run = async (action: () => Promise<unknown>, installed: boolean, failureLog: string, success?: string) => {
      try {
        await action();
        setBridgeInstalled(installed);
        if (success) toast.success(success);
      } catch (error) {
        console.error(failureLog, error);
        toast.error(errorText(error));
      }
    };
    return bridgeInstalled
      ? {
          id: "claudeBridge",
          type: "button",
          label: t("terminal.claudeBridge"),
          description: t("terminal.claudeBridgeInstalledDesc"),
          buttonLabel: t("terminal.uninstall"),
          variant: "danger",
          onClick: () =>
            setConfirm({
              title: t("terminal.bridgeUninstallTitle"),
              message: t("terminal.bridgeUninstallMsg"),
              confirmLabel: t("terminal.uninstall"),
              destructive: true,
              onConfirm: () => run(() => agentTrackerApi.uninstallBridge(), false, "Failed to uninstall bridge:"),
            }),
        }
      : {
          id: "claudeBridge",
          type: "button",
          label: t("terminal.claudeBridge"),
          description: t("terminal.claudeBridgeDesc"),
          buttonLabel: t("terminal.install"),
          onClick: () =>
            setConfirm({
              title: t("terminal.bridgeInstallTitle"),
              message: t("terminal.bridgeInstallMsg"),
              confirmLabel: t("terminal.install"),
              onConfirm: () =>
                run(() => agentTrackerApi.installBridge(), true, "Failed to install bridge:", t("terminal.bridgeInstallSuccess")),
            }),
        };
  };

  /** The dialog's result replaces the saved entry of its kind. */
  const storePreset = (config: LayoutPresetConfig) => {
    setPresetKind(null);
    const current = parseLayoutPresets(useSettingsStore.getState().settings.layoutPresets);
    useSettingsStore
      .getState()
      .updateSettings({ layoutPresets: JSON.stringify(replaceLayoutPreset(current, config)) })
      .catch((error: unknown) => toast.error(errorText(error)));
  };

  const layoutRows = (): SettingItem[] => {
    const presets = parseLayoutPresets(settings.layoutPresets);
    return LAYOUT_PRESET_KINDS.map(([kind, label]) => {
      const saved = describeLayoutPreset(presets, kind, t("terminal.noDirectory"));
      return {
        id: `layoutPreset-${kind}`,
        type: "button",
        label,
        description: saved ?? t("terminal.noSavedConfig"),
        buttonLabel: saved ? t("terminal.edit") : t("terminal.configure"),
        onClick: () => setPresetKind(kind),
      };
    });
  };

  const hotkeyError = (outcome: ShortcutOutcome | null): string | null => {
    if (!outcome?.error) return null;
    const inUse = outcome.inUse
      ? t("hotkeys.fallbackInUse", { hotkey: acceleratorLabel(outcome.inUse) })
      : t("hotkeys.noneInUse");
    return `${outcome.error} — ${inUse}`;
  };

  const rows = useMemo((): SettingItem[] => {
    switch (category) {
      case "general":
        return generalRows(t);
      case "appearance":
        return appearanceRows(t);
      case "hotkeys":
        return hotkeyRows(t).map((row) => ({
          ...row,
          error: hotkeyError(row.id === "hotkeyOpenPalette" ? shortcuts.palette : shortcuts.library),
        }));
      case "ai":
        return aiRows(t);
      case "terminal":
        return [
          ...terminalRows(t, {
            statusBars: () => setStatusBarsOpen(true),
            buddySync: () => void syncBuddy(),
            buddyCustomize: () => setBuddyOpen(true),
          }),
          { id: "sepIntegration", type: "separator", label: t("terminal.integration") },
          bridgeRow(),
          { id: "sepLayoutPresets", type: "separator", label: t("terminal.layoutPresets") },
          ...layoutRows(),
        ];
      case "security":
        return [
          { id: "sepPermissions", type: "separator", label: t("security.permissions") },
          {
            id: "systemPermissions",
            type: "permission",
            label: t("security.systemPermissions"),
            description: t("security.systemPermissionsDesc"),
          },
          {
            id: "accessibilitySettings",
            type: "button",
            label: t("security.accessibilitySettings"),
            description: t("security.accessibilitySettingsDesc"),
            buttonLabel: t("security.open"),
            onClick: () => void shortcutsApi.openAccessibilitySettings().catch((error: unknown) => toast.error(errorText(error))),
          },
          {
            id: "fullDiskAccessSettings",
            type: "button",
            label: t("security.fullDiskAccessSettings"),
            description: t("security.fullDiskAccessSettingsDesc"),
            buttonLabel: t("security.open"),
            onClick: () => void shortcutsApi.openFullDiskAccessSettings().catch((error: unknown) => toast.error(errorText(error))),
          },
          {
            id: "refreshStatus",
            type: "button",
            label: t("security.refreshStatus"),
            description: t("security.refreshStatusDesc"),
            buttonLabel: t("security.refresh"),
            onClick: () => void runPermissionCheck(true),
          },
        ];
      default:
        return [];
    }
    // Rows are rebuilt when the language, the stored settings or an outside status changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [category, t, settings, bridgeInstalled, shortcuts]);

  const permissionChips = checking ? (
    <span className="permission-chips" data-testid="permission-chips" data-checking="true">
      <Loader2 size={16} className="settings-spin" />
      {t("nav.checking")}
    </span>
  ) : (
    <span className="permission-chips" data-testid="permission-chips">
      {(
        [
          ["shortcut", "nav.permGlobalHotkey"],
          ["accessibility", "nav.permAccessibility"],
          ["notification", "nav.permNotifications"],
          ["fullDiskAccess", "nav.permFullDiskAccess"],
        ] as const
      ).map(([key, label]) => {
        const granted = permissions[key] === true;
        return (
          <span
            key={key}
            className={`settings-chip ${granted ? "settings-chip--ok" : "settings-chip--warn"}`}
            data-permission={key}
            data-granted={granted}
          >
            {granted ? <CircleCheck size={16} /> : <TriangleAlert size={16} />}
            {t(label)}
          </span>
        );
      })}
    </span>
  );

  let content: ReactNode;
  if (category === "account") {
    content = <AccountPanel />;
  } else if (category === "integrations") {
    content = <IntegrationsPanel />;
  } else {
    const slot =
      category === "packs" ? (
        <PackStoreView />
      ) : category === "data" ? (
        <DataSection />
      ) : category === "updates" ? (
        <UpdatesSection />
      ) : null;
    content = (
      <>
        <h1 className="settings-content__title">{t(`categories.${category}`, { defaultValue: t("nav.settings") })}</h1>
        {rows.length > 0 && (
          <div className="settings-rows">
            {rows.map((item) => (
              <SettingRow
                key={item.id}
                item={item}
                value={rowValue(settings, item.id)}
                onChange={onChange}
                permission={item.type === "permission" ? permissionChips : undefined}
              />
            ))}
          </div>
        )}
        {slot}
        {category === "ai" && <ApiKeyPanel />}
      </>
    );
  }

  // A stored row that cannot be read fails every load and update until it is reset.
  const resetDamaged = async () => {
    setResetting(true);
    try {
      await useSettingsStore.getState().resetSettings();
      toast.success(t("damaged.done"));
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setResetting(false);
    }
  };
  const damaged = loadError !== null && (
    <div className="settings-damaged" role="alert" data-testid="settings-damaged">
      <TriangleAlert size={16} className="settings-damaged__icon" aria-hidden />
      <div className="settings-damaged__text">
        <strong>{t("damaged.title")}</strong>
        <span>{t("damaged.message")}</span>
        <code data-testid="settings-damaged-error">{loadError}</code>
      </div>
      <button
        type="button"
        className="settings-button settings-button--primary settings-damaged__reset"
        data-testid="settings-reset"
        disabled={resetting}
        onClick={() => void resetDamaged()}
      >
        {t("damaged.reset")}
      </button>
    </div>
  );

  const goBack = () => {
    if (window.history.length > 1) navigate(-1);
    else navigate("/");
  };

  return (
    <DragRegion className="settings-page" data-testid="view-settings" data-category={category}>
      <nav className="settings-nav" aria-label={t("nav.categories")}>
        <div className="settings-nav__header" data-drag-surface>
          <button type="button" className="settings-icon-button" aria-label={t("nav.goBack")} title={t("nav.goBack")} onClick={goBack}>
            <ArrowLeft size={16} />
          </button>
          <span className="settings-nav__title">{t("nav.settings")}</span>
        </div>
        <div className="settings-nav__caption">{t("nav.categories")}</div>
        <ul className="settings-nav__list">
          {NAV_CATEGORIES.map((id) => (
            <li key={id}>
              <button
                type="button"
                className={`settings-nav__item${category === id ? " settings-nav__item--active" : ""}`}
                aria-current={category === id ? "page" : undefined}
                data-category={id}
                onClick={() => setCategory(id)}
              >
                {CATEGORY_ICONS[id]}
                <span className="settings-nav__label">{t(`categories.${id}`)}</span>
                {id === "updates" && updateAvailable && <span className="settings-nav__badge" aria-hidden />}
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <main className="settings-content" data-testid={`settings-${category}`}>
        {damaged}
        {content}
      </main>
      {confirm && <SettingsConfirmDialog request={confirm} onClose={() => setConfirm(null)} />}
      {presetKind && (
        <LayoutPresetModal preset={presetKind} defaultCwd="" isOpen onCancel={() => setPresetKind(null)} onConfirm={storePreset} />
      )}
      {statusBarsOpen && (
        <StatusBarsDialog settings={settings} onToggle={(key, value) => onChange(key, value)} onClose={() => setStatusBarsOpen(false)} />
      )}
      {buddyOpen && <BuddyCustomizeDialog config={readBuddyConfig(settings.buddyConfig)} onClose={() => setBuddyOpen(false)} />}
    </DragRegion>
  );
}
