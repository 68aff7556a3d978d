// Native services of the desktop host (windows, clipboard, URLs, notifications). Every one is a
// "host:" call answered by the host for the calling window; the names and argument keys live only
// here and match the host's list of services. Outside the desktop shell each function does nothing.
import { invoke, isDesktopShell } from "./bridge";

export const HOST_COMMANDS = {
  emit: "host:emit",
  windowShow: "host:window.show",
  windowHide: "host:window.hide",
  windowFocus: "host:window.focus",
  windowClose: "host:window.close",
  windowSetSize: "host:window.setSize",
  windowStartDrag: "host:window.startDrag",
  windowStartResizeDrag: "host:window.startResizeDrag",
  windowMaximize: "host:window.maximize",
  windowUnmaximize: "host:window.unmaximize",
  windowToggleMaximize: "host:window.toggleMaximize",
  windowIsMaximized: "host:window.isMaximized",
  windowCreate: "host:window.create",
  clipboardWriteText: "host:clipboard.writeText",
  shellOpen: "host:shell.open",
  appVersion: "host:app.version",
  notificationPermission: "host:notification.permission",
  notificationShow: "host:notification.show",
  notificationRequest: "host:notification.request",
  updaterInstall: "host:updater.install",
  processRestart: "host:process.restart",
  dialogSave: "host:dialog.save",
  dialogOpen: "host:dialog.open",
  dialogFolder: "host:dialog.folder",
  fileReadText: "host:file.readText",
  fileWriteText: "host:file.writeText",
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

/** The host names window edges by compass letters. */
const RESIZE_EDGES: Record<ResizeDirection, string> = {
  North: "n",
  South: "s",
  West: "w",
  East: "e",
  NorthWest: "nw",
  NorthEast: "ne",
  SouthWest: "sw",
  SouthEast: "se",
};

async function call<T>(cmd: string, args?: Record<string, unknown>, outside?: T): Promise<T> {
  if (!isDesktopShell()) return outside as T;
  return invoke<T>(cmd, args);
}

/** A window a page opens itself (only file-viewer windows may be made this way). */
export interface NewWindow {
  label: string;
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth?: number;
  minHeight?: number;
}

/** The window that shows this page. */
export const currentWindow = {
  show: () => call<void>(HOST_COMMANDS.windowShow),
  hide: () => call<void>(HOST_COMMANDS.windowHide),
  focus: () => call<void>(HOST_COMMANDS.windowFocus),
  /** Asks to close, as the title bar's close button does. */
  close: () => call<void>(HOST_COMMANDS.windowClose),
  setSize: (width: number, height: number) => call<void>(HOST_COMMANDS.windowSetSize, { width, height }),
  startDragging: () => call<void>(HOST_COMMANDS.windowStartDrag),
  startResizeDragging: (direction: ResizeDirection) =>
    call<void>(HOST_COMMANDS.windowStartResizeDrag, { edge: RESIZE_EDGES[direction] }),
  maximize: () => call<void>(HOST_COMMANDS.windowMaximize),
  unmaximize: () => call<void>(HOST_COMMANDS.windowUnmaximize),
  toggleMaximize: () => call<void>(HOST_COMMANDS.windowToggleMaximize),
  isMaximized: () => call<boolean>(HOST_COMMANDS.windowIsMaximized, undefined, false),
};

export function createWindow(window: NewWindow): Promise<void> {
  return call<void>(HOST_COMMANDS.windowCreate, { ...window });
}

export const clipboard = {
  writeText: (text: string) => call<void>(HOST_COMMANDS.clipboardWriteText, { text }),
};

/** Opens an http, https or mailto address with the desktop's handler. */
export function openUrl(url: string): Promise<void> {
  return call<void>(HOST_COMMANDS.shellOpen, { url });
}

export function appVersion(): Promise<string> {
  return call<string>(HOST_COMMANDS.appVersion, undefined, "");
}

export type NotificationPermission = "granted" | "denied" | "default";

export const notifications = {
  permission: () => call<NotificationPermission>(HOST_COMMANDS.notificationPermission, undefined, "default"),
  /** Asks the desktop for permission; answers "granted" or another word. */
  request: () => call<NotificationPermission>(HOST_COMMANDS.notificationRequest, undefined, "default"),
  show: (title: string, body: string) => call<void>(HOST_COMMANDS.notificationShow, { title, body }),
};

/** Progress of an update's download: "Started" {contentLength}, "Progress" {chunkLength}, "Finished". */
export interface UpdaterDownloadEvent {
  rid: number;
  event: "Started" | "Progress" | "Finished";
  data: { contentLength?: number | null; chunkLength?: number };
}
export const UPDATER_DOWNLOAD_EVENT = "updater-download";

export const updater = {
  /** Downloads the pending update `rid`, checks its signature and installs it (main window only). */
  downloadAndInstall: (rid: number) => call<void>(HOST_COMMANDS.updaterInstall, { rid }),
};

export const processControl = {
  /** Ends this process and starts the installed program in its place. */
  restart: () => call<void>(HOST_COMMANDS.processRestart),
};
