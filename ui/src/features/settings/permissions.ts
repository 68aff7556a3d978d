// The desktop permissions the program depends on, as the security category shows them. A check
// with requests may make the desktop ask the user (only on "Refresh").
import { shortcutsApi } from "../../lib/api";
import { isDesktopShell } from "../../lib/bridge";
import { notifications } from "../../lib/host";

export interface PermissionState {
  shortcut: boolean | null;
  accessibility: boolean | null;
  notification: boolean | null;
  fullDiskAccess: boolean | null;
}

export const UNKNOWN_PERMISSIONS: PermissionState = {
  shortcut: null,
  accessibility: null,
  notification: null,
  fullDiskAccess: null,
};

async function notificationGranted(request: boolean): Promise<boolean> {
  try {
    if ((await notifications.permission()) === "granted") return true;
    return request ? (await notifications.request()) === "granted" : false;
  } catch (error) {
    console.error("Failed to check notification permission:", error);
    return false;
  }
}

export async function checkPermissions(request: boolean): Promise<PermissionState | null> {
  if (!isDesktopShell()) return null;
  try {
    const shortcut = await shortcutsApi.testPermission();
    const accessibility = request
      ? await shortcutsApi.requestAccessibilityPermission()
      : await shortcutsApi.testAccessibilityPermission();
    const notification = await notificationGranted(request);
    let fullDiskAccess = false;
    try {
      fullDiskAccess = await shortcutsApi.testFullDiskAccess();
    } catch (error) {
      console.error("Failed to check full disk access:", error);
    }
    return { shortcut, accessibility, notification, fullDiskAccess };
  } catch (error) {
    console.error("Failed to check permissions:", error);
    return { shortcut: false, accessibility: false, notification: false, fullDiskAccess: false };
  }
}
