// What happens when a settings row changes: the value is brought to the setting's type, companion
// fields go into the `buddyConfig` text, switching system notifications on first needs the
// desktop's permission, and the palette window follows its size at once.
import { errorText } from "../../lib/bridge";
import { PALETTE_WINDOW_SIZES } from "../../lib/api/windows";
import type { Settings, UpdateSettingsInput } from "../../lib/api";
import { BUDDY_FIELDS, parseBuddyObject } from "./buddyConfig";

export type RowValue = string | number | boolean;

export interface ChangeDeps {
  settings: () => Settings;
  updateSettings: (input: UpdateSettingsInput) => Promise<Settings>;
  notificationPermission: () => Promise<string>;
  requestNotificationPermission: () => Promise<string>;
  resizePalette: (width: number, height: number) => Promise<unknown>;
  /** Shows a failure of the write in the window (the core's text). */
  reportFailure: (message: string) => void;
  /** Tells the user that the desktop refused notifications. */
  reportPermissionDenied: () => void;
}

export function paletteWindowSize(scale: string): { width: number; height: number } {
  return PALETTE_WINDOW_SIZES[scale as keyof typeof PALETTE_WINDOW_SIZES] ?? PALETTE_WINDOW_SIZES.default;
}

/** True when the desktop grants notifications, asking it first when it has not decided. */
async function notificationsGranted(deps: ChangeDeps): Promise<boolean> {
  try {
    if ((await deps.notificationPermission()) === "granted") return true;
    return (await deps.requestNotificationPermission()) === "granted";
  } catch (error) {
    console.error("[Settings] Failed to request notification permission:", error);
    return true;
  }
}

/** Answers whether the change was stored. */
export async function changeSetting(deps: ChangeDeps, key: string, input: RowValue): Promise<boolean> {
  try {
    let value = input;
    if (key === "startMinimized") value = String(value) === "true";

    const buddyField = key.startsWith("buddy") ? BUDDY_FIELDS[key] : undefined;
    if (key.startsWith("buddy")) {
      if (!buddyField) return false;
      const config = { ...parseBuddyObject(deps.settings().buddyConfig), [buddyField]: value };
      await deps.updateSettings({ buddyConfig: JSON.stringify(config) });
      return true;
    }

    if (key === "commandNotificationThreshold") value = Number.parseInt(String(value), 10);

    if (key === "agentSystemNotification" && value === true && !(await notificationsGranted(deps))) {
      console.warn("[Settings] Notification permission denied");
      deps.reportPermissionDenied();
      return false;
    }

    await deps.updateSettings({ [key]: value } as UpdateSettingsInput);

    if (key === "paletteWindowScale") {
      const { width, height } = paletteWindowSize(String(value));
      await deps.resizePalette(width, height).catch((error: unknown) => {
        console.error("Failed to resize palette window:", error);
        deps.reportFailure(errorText(error));
      });
    }
    return true;
  } catch (error) {
    console.error("Failed to update setting:", error);
    deps.reportFailure(errorText(error));
    return false;
  }
}
