// The desktop's file dialogs (main window only) and the files chosen in them. The host lets a
// page read or write only a path that one of its own dialogs returned: a save dialog's path may be
// written, an open dialog's read. Outside the desktop shell no dialog opens (nothing is chosen).
import { invoke, isDesktopShell } from "./bridge";
import { HOST_COMMANDS } from "./host";

/** Files shown in the dialog: those with one of the extensions (without the dot, any case); none: all. */
export interface FileDialogFilter {
  name: string;
  extensions: string[];
}

interface DialogBase {
  title?: string;
  /** Absolute path of the folder shown first (the home folder otherwise). */
  folder?: string;
}

export interface SaveDialogOptions extends DialogBase {
  /** The file name offered (a name, not a path). */
  defaultName?: string;
  filters?: FileDialogFilter[];
}

export interface OpenDialogOptions extends DialogBase {
  filters?: FileDialogFilter[];
}

async function dialog<T>(cmd: string, args: object): Promise<T | null> {
  if (!isDesktopShell()) return null;
  return (await invoke<T | null>(cmd, { ...args })) ?? null;
}

/** The path the user chose to save to, or null when the dialog was cancelled. */
export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return dialog<string>(HOST_COMMANDS.dialogSave, options);
}

/** The file the user chose to open, or null. */
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | null> {
  return dialog<string>(HOST_COMMANDS.dialogOpen, { ...options, multiple: false });
}

/** The files the user chose to open (several at once), or null. */
export function openFilesDialog(options: OpenDialogOptions = {}): Promise<string[] | null> {
  return dialog<string[]>(HOST_COMMANDS.dialogOpen, { ...options, multiple: true });
}

/** The folder the user chose, or null. A folder gives no access to its files. */
export function openFolderDialog(options: DialogBase = {}): Promise<string | null> {
  return dialog<string>(HOST_COMMANDS.dialogFolder, options);
}

/** The text of a file chosen in an open dialog (UTF-8, at most 10 MiB; larger files are refused). */
export function readChosenFile(path: string): Promise<string> {
  return invoke<string>(HOST_COMMANDS.fileReadText, { path });
}

/**
 * Writes a file chosen in a save dialog: to a temporary file beside it, then a rename, so a
 * failure leaves any older file of that name whole.
 */
export function writeChosenFile(path: string, content: string): Promise<void> {
  return invoke<void>(HOST_COMMANDS.fileWriteText, { path, content });
}
