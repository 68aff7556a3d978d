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
  clipboardReadText: "host:clipboard.readText",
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
  servicesConfig: "host:services.config",
  authStorageGet: "host:auth.storage.get",
  authStorageSet: "host:auth.storage.set",
  authStorageRemove: "host:auth.storage.remove",
  perfAppendLog: "host:perf.appendLog",
  fsWatch: "host:fs.watch",
  fsUnwatch: "host:fs.unwatch",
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
  /** Moves the window with the pointer once it has left the drag threshold around the press (at
   * screen position x, y) with the button held; false while it has not, or once the button is up. */
  startDragging: (x: number, y: number) => call<boolean>(HOST_COMMANDS.windowStartDrag, { x, y }, false),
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
  /** The clipboard's plain text ("" when it holds none). */
  readText: () => call<string>(HOST_COMMANDS.clipboardReadText, {}, ""),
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

/** The service addresses this build talks to; empty texts mean "not configured". */
export interface ServicesConfig {
  backendUrl: string;
  backendAnonKey: string;
  authCallbackUrl: string;
  crashReportUrl: string;
  crashReportEnvironment: string;
  homeFolder: string | null;
  perfLogFolder: string | null;
  /** The system's name and release, for the anonymous launch record. */
  osVersion: string | null;
}

export const NO_SERVICES: ServicesConfig = {
  backendUrl: "",
  backendAnonKey: "",
  authCallbackUrl: "",
  crashReportUrl: "",
  crashReportEnvironment: "production",
  homeFolder: null,
  perfLogFolder: null,
  osVersion: null,
};

let servicesConfig: Promise<ServicesConfig> | null = null;

/** Read once per page; a window that may not read it (or a failure) sees nothing configured. */
export function loadServicesConfig(): Promise<ServicesConfig> {
  servicesConfig ??= call<Partial<ServicesConfig>>(HOST_COMMANDS.servicesConfig, undefined, {})
    .then((answer) => ({ ...NO_SERVICES, ...answer }))
    .catch(() => NO_SERVICES);
  return servicesConfig;
}

/** Forgets the read configuration (tests). */
export function resetServicesConfig(): void {
  servicesConfig = null;
}

/** The sign-in store's secret items (main window only; the Secret Service behind it). */
export const authStorage = {
  getItem: (key: string) => call<string | null>(HOST_COMMANDS.authStorageGet, { key }, null),
  setItem: (key: string, value: string) => call<void>(HOST_COMMANDS.authStorageSet, { key, value }),
  removeItem: (key: string) => call<void>(HOST_COMMANDS.authStorageRemove, { key }),
};

/** Appends lines to today's performance log in the data folder. */
export function appendPerfLog(lines: string[]): Promise<void> {
  return call<void>(HOST_COMMANDS.perfAppendLog, { lines });
}
