// Native services of the desktop host (windows, clipboard, URLs, notifications). Every one is a
// "host:" command answered by the host for the calling window; the names live only here so they can
// be kept in step with the host. Outside the desktop shell each function does nothing.
import { invoke, isDesktopShell } from "./bridge";

export const HOST_COMMANDS = {
  emit: "host:emit",
  windowShow: "host:window_show",
  windowHide: "host:window_hide",
  windowFocus: "host:window_focus",
  windowClose: "host:window_close",
  windowSetSize: "host:window_set_size",
  windowSetPosition: "host:window_set_position",
  windowStartDrag: "host:window_start_drag",
  windowStartResize: "host:window_start_resize",
  windowMaximize: "host:window_maximize",
  windowUnmaximize: "host:window_unmaximize",
  windowIsMaximized: "host:window_is_maximized",
  clipboardWriteText: "host:clipboard_write_text",
  openUrl: "host:open_url",
  appVersion: "host:app_version",
  notificationPermission: "host:notification_permission",
  notify: "host:notify",
} as const;

export type ResizeDirection =
  | "North"
  | "South"
  | "West"
  | "East"
  | "NorthWest"
  | "NorthEast"
  | "SouthWest"
  | "SouthEast";

async function call<T>(cmd: string, args?: Record<string, unknown>, outside?: T): Promise<T> {
  if (!isDesktopShell()) return outside as T;
  return invoke<T>(cmd, args);
}

/** The window that shows this page. */
export const currentWindow = {
  show: () => call<void>(HOST_COMMANDS.windowShow),
  hide: () => call<void>(HOST_COMMANDS.windowHide),
  focus: () => call<void>(HOST_COMMANDS.windowFocus),
  close: () => call<void>(HOST_COMMANDS.windowClose),
  setSize: (width: number, height: number) => call<void>(HOST_COMMANDS.windowSetSize, { width, height }),
  setPosition: (x: number, y: number) => call<void>(HOST_COMMANDS.windowSetPosition, { x, y }),
  startDragging: () => call<void>(HOST_COMMANDS.windowStartDrag),
  startResizeDragging: (direction: ResizeDirection) =>
    call<void>(HOST_COMMANDS.windowStartResize, { direction }),
  maximize: () => call<void>(HOST_COMMANDS.windowMaximize),
  unmaximize: () => call<void>(HOST_COMMANDS.windowUnmaximize),
  isMaximized: () => call<boolean>(HOST_COMMANDS.windowIsMaximized, undefined, false),
  async toggleMaximize(): Promise<void> {
    if (await currentWindow.isMaximized()) await currentWindow.unmaximize();
    else await currentWindow.maximize();
  },
};

export const clipboard = {
  writeText: (text: string) => call<void>(HOST_COMMANDS.clipboardWriteText, { text }),
};

/** Opens a URL or a path with the system's handler. */
export function openUrl(url: string): Promise<void> {
  return call<void>(HOST_COMMANDS.openUrl, { url });
}

export function appVersion(): Promise<string> {
  return call<string>(HOST_COMMANDS.appVersion, undefined, "");
}

export type NotificationPermission = "granted" | "denied" | "default";

export const notifications = {
  permission: () => call<NotificationPermission>(HOST_COMMANDS.notificationPermission, undefined, "default"),
  show: (title: string, body: string) => call<void>(HOST_COMMANDS.notify, { title, body }),
};
