// Global shortcuts and the permission checks. Outside the desktop shell each operation answers a
// fixed value; a failure is logged and then rethrown or answered as false, as each entry says.
import { invoke, isDesktopShell, listen, type UnlistenFn } from "../bridge";

async function guarded<T>(
  cmd: string,
  args: Record<string, unknown>,
  outside: T,
  failureLog: string,
  onFailure: "rethrow" | { answer: T },
): Promise<T> {
  if (!isDesktopShell()) return outside;
  try {
    return await invoke<T>(cmd, args);
  } catch (error) {
    console.error(failureLog, error);
    if (onFailure === "rethrow") throw error;
    return onFailure.answer;
  }
}

export const shortcutsApi = {
  register: (shortcut: string) =>
    guarded("register_shortcut", { shortcut }, false, "Failed to register shortcut:", "rethrow"),
  registerLibrary: (shortcut: string) =>
    guarded("register_library_shortcut", { shortcut }, false, "Failed to register library shortcut:", "rethrow"),
  unregister: (shortcut: string) =>
    guarded("unregister_shortcut", { shortcut }, false, "Failed to unregister shortcut:", "rethrow"),
  unregisterAll: () =>
    guarded("unregister_all_shortcuts", {}, false, "Failed to unregister all shortcuts:", "rethrow"),
  isRegistered: (shortcut: string) =>
    guarded("is_shortcut_registered", { shortcut }, false, "Failed to check shortcut registration:", { answer: false }),
  testPermission: () =>
    guarded("test_shortcut_permission", {}, true, "Failed to test shortcut permission:", { answer: false }),
  testAccessibilityPermission: () =>
    guarded("test_accessibility_permission", {}, true, "Failed to test accessibility permission:", { answer: false }),
  requestAccessibilityPermission: () =>
    guarded("request_accessibility_permission", {}, true, "Failed to request accessibility permission:", {
      answer: false,
    }),
  openAccessibilitySettings: () =>
    guarded<void>("open_accessibility_settings", {}, undefined, "Failed to open accessibility settings:", "rethrow"),
  testFullDiskAccess: () =>
    guarded("test_full_disk_access", {}, true, "Failed to test full disk access:", { answer: false }),
  openFullDiskAccessSettings: () =>
    guarded<void>("open_full_disk_access_settings", {}, undefined, "Failed to open full disk access settings:", "rethrow"),
  showPaletteWindow: () =>
    guarded<void>("show_palette_window", {}, undefined, "Failed to show palette window:", "rethrow"),
  async onShortcutTriggered(handler: (payload: unknown) => void): Promise<UnlistenFn> {
    if (!isDesktopShell()) return () => {};
    return listen("shortcut-triggered", (event) => handler(event.payload));
  },
};
