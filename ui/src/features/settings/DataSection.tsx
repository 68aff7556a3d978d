// The "Data" category: a backup of the whole library with the settings, reading one back (after a
// confirmation that lists what deserves a look), and clearing the library. Results are alerts.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { dataApi, userContextApi, type JsonRecord } from "../../lib/api";
import { errorText, isDesktopShell } from "../../lib/bridge";
import { openFileDialog, readChosenFile, saveFileDialog, writeChosenFile } from "../../lib/fileDialog";
import { fullLibrary, useSnippetsStore } from "../library/snippetsStore";
import { ImportFlagList } from "../packs/ImportFlagList";
import { importFlags } from "../packs/packFile";
import { analyzeExportSecurity, applyExportOption, type ExportOption, type ExportSecurityReport } from "../palette/secretScanner";
import { BACKUP_FILE_FILTER, INVALID_BACKUP_TEXT, backupFileName, buildBackup, readBackupFile, serializeBackup } from "./backupFile";
import { SettingsConfirmDialog, type ConfirmRequest } from "./controls";
import { ExportWarningDialog } from "./ExportWarningDialog";
import { SettingRow, type SettingItem } from "./SettingRow";
import { useSettingsStore } from "./settingsStore";

/** The owner of rows made while nobody is signed in. */
const ANONYMOUS_OWNER = "LOCAL_ANONYMOUS";

function showAlert(message: string) {
  window.alert(message);
}

const count = (answer: JsonRecord, key: string) => (typeof answer[key] === "number" ? answer[key] : 0);

export function DataSection() {
  const { t } = useTranslation("settings");
  const navigate = useNavigate();
  const [warning, setWarning] = useState<ExportSecurityReport | null>(null);
  const [exporting, setExporting] = useState(false);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);

  const exportFailed = (error: unknown) => {
    console.error("Failed to export data:", error);
    showAlert(t("data.exportFailed", { error: errorText(error) }));
  };

  const writeBackup = async (option: ExportOption, report: ExportSecurityReport | null) => {
    setExporting(true);
    try {
      const { snippets, folders, tags } = await fullLibrary();
      const chosen = report && option !== "all" ? applyExportOption(snippets, report, option) : snippets;
      const text = serializeBackup(buildBackup({ snippets: chosen, folders, tags }, useSettingsStore.getState().settings));
      const path = await saveFileDialog({
        title: t("data.exportDialogTitle"),
        defaultName: backupFileName(),
        filters: [BACKUP_FILE_FILTER],
      });
      if (path) {
        await writeChosenFile(path, text);
        setWarning(null);
        showAlert(t("data.exportSuccess"));
      }
    } catch (error) {
      exportFailed(error);
    } finally {
      setWarning(null);
      setExporting(false);
    }
  };

  const exportData = async () => {
    if (exporting) return;
    try {
      const report = analyzeExportSecurity((await fullLibrary()).snippets);
      if (report.details.length > 0) {
        setWarning(report);
        return;
      }
    } catch (error) {
      exportFailed(error);
      return;
    }
    await writeBackup("all", null);
  };

  const importData = async () => {
    try {
      const path = await openFileDialog({ title: t("data.importDialogTitle"), filters: [BACKUP_FILE_FILTER] });
      if (!path) return;
      const { data, counts } = readBackupFile(await readChosenFile(path));
      const flags = importFlags(Array.isArray(data["snippets"]) ? data["snippets"] : []);
      setConfirm({
        title: t("data.importConfirmTitle"),
        message: t("data.importConfirmMsg", counts),
        confirmLabel: t("data.import"),
        details: <ImportFlagList flags={flags} />,
        onConfirm: async () => {
          let answer: JsonRecord;
          try {
            answer = (await dataApi.importData(data)) ?? {};
          } catch (error) {
            console.error("Failed to import data:", error);
            showAlert(t("data.importFailed", { error: errorText(error) }));
            throw error;
          }
          setConfirm(null);
          await useSnippetsStore.getState().loadData().catch((error: unknown) => console.error("Failed to reload library:", error));
          showAlert(
            t("data.importSuccess", {
              snippets: count(answer, "snippetsImported"),
              folders: count(answer, "foldersImported"),
              tags: count(answer, "tagsImported"),
            }),
          );
        },
      });
    } catch (error) {
      console.error("Failed to import data:", error);
      const text = error instanceof Error && error.message === INVALID_BACKUP_TEXT ? t("data.invalidFormat") : errorText(error);
      showAlert(t("data.importFailed", { error: text }));
    }
  };

  const clearData = async () => {
    let signedIn = false;
    if (isDesktopShell()) {
      try {
        signedIn = (await userContextApi.getCurrentOwner()) !== ANONYMOUS_OWNER;
      } catch (error) {
        console.error("Failed to read the current owner:", error);
      }
    }
    setConfirm({
      title: t("data.clearAllData"),
      message: signedIn ? `${t("data.clearAllDataConfirmMsg")}\n\n${t("data.clearSignedInNote")}` : t("data.clearAllDataConfirmMsg"),
      confirmLabel: t("data.clearAllData"),
      destructive: true,
      onConfirm: async () => {
        try {
          await dataApi.clearAll();
        } catch (error) {
          console.error("Failed to clear data:", error);
          showAlert(t("data.clearFailed", { error: errorText(error) }));
          throw error;
        }
        setConfirm(null);
        await useSnippetsStore.getState().loadData().catch((error: unknown) => console.error("Failed to reload library:", error));
        void navigate("/");
      },
    });
  };

  const rows: SettingItem[] = [
    {
      id: "exportData",
      type: "button",
      label: t("data.exportData"),
      description: t("data.exportDataDesc"),
      buttonLabel: t("data.export"),
      onClick: () => void exportData(),
    },
    {
      id: "importData",
      type: "button",
      label: t("data.importData"),
      description: t("data.importDataDesc"),
      buttonLabel: t("data.import"),
      onClick: () => void importData(),
    },
    {
      id: "clearAllData",
      type: "button",
      label: t("data.clearAllData"),
      description: t("data.clearAllDataDesc"),
      buttonLabel: t("data.clearData"),
      variant: "danger",
      onClick: () => void clearData(),
    },
  ];

  // One wrapper: the page limits the width of its direct children, and the dialogs' backdrops
  // must span the window.
  return (
    <div className="data-section">
      <div className="settings-rows" data-testid="data-rows">
        {rows.map((item) => (
          <SettingRow key={item.id} item={item} value={undefined} onChange={() => undefined} />
        ))}
      </div>
      {warning && (
        <ExportWarningDialog
          report={warning}
          busy={exporting}
          onExport={(option) => void writeBackup(option, warning)}
          onCancel={() => setWarning(null)}
        />
      )}
      {confirm && <SettingsConfirmDialog request={confirm} onClose={() => setConfirm(null)} />}
    </div>
  );
}
