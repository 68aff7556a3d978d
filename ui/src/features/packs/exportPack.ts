// "Export as Pack…" of the library's folder menu: the folder's pack content, written to the file
// the user chooses.
import { toast } from "../../app/toastStore";
import { errorText } from "../../lib/bridge";
import { packsApi } from "../../lib/api";
import { saveFileDialog, writeChosenFile } from "../../lib/fileDialog";
import { appVersion } from "../../lib/host";
import type { Folder } from "../palette/types";
import { PACK_FILE_FILTER, buildPackFile, packFileName, serializePackFile } from "./packFile";

type Translate = (key: string, options?: Record<string, unknown>) => string;

/** Ends quietly when the folder is unknown or no file is chosen; a failure is a toast with its text. */
export async function exportFolderAsPack(folderId: string, folders: readonly Folder[], t: Translate): Promise<void> {
  const folder = folders.find((item) => item.id === folderId);
  if (!folder) return;
  try {
    const content = await packsApi.exportFolder(folderId);
    const version = await appVersion().catch(() => "");
    const file = buildPackFile(folder.name, content, version);
    const path = await saveFileDialog({
      title: t("export.dialogTitle"),
      defaultName: packFileName(folder.name),
      filters: [PACK_FILE_FILTER],
    });
    if (!path) return;
    await writeChosenFile(path, serializePackFile(file));
    toast.success(t("export.success", { name: folder.name }));
  } catch (error) {
    console.error("Failed to export folder as pack:", error);
    toast.error(t("export.failed", { error: errorText(error) }));
  }
}
