// The snippet actions of the palette: copy, paste into the application in front (asking for the
// permission it needs), edit, pin and delete, with the risk question before a risky command and
// the question before a delete.
import { useCallback, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../app/toastStore";
import { emit, isDesktopShell } from "../../lib/bridge";
import { clipboard } from "../../lib/host";
import { clipboardApi, shortcutsApi, snippetsApi, usageApi, windowsApi } from "../../lib/api";
import type { ActionId } from "./paletteActions";
import { paletteRecord } from "./paletteRecord";
import { usePaletteStore } from "./paletteStore";
import { emptyQuery, hidePalette, logFailure } from "./paletteWindow";
import { detectRisk, needsRiskConfirmation, type RiskRule } from "./riskRules";
import type { SnippetWithTags } from "./types";

export const PASTE_FAILURE_TOAST_MS = 4000;
export const PASTE_FAILURE_HIDE_MS = 3500;
// The core's errors of a paste that typed nothing and left the text on the clipboard begin so.
export const NOT_PASTED_PREFIX = "Not pasted: ";

type Accessibility = "unknown" | "granted" | "denied";

interface RiskDialogState {
  rule: RiskRule;
  command: string;
  snippetId: string;
  action: "copy" | "paste";
}

interface SnippetActionsOptions {
  /** Focuses the input now and again after each delay. */
  focusInput: (delays: number[]) => void;
  /** Set while the palette hides itself to ask for the paste permission: that blur is not the user's. */
  blurGuard: RefObject<boolean>;
  /** Timers the page clears when it goes. */
  timers: RefObject<ReturnType<typeof setTimeout>[]>;
}

export function useSnippetActions({ focusInput, blurGuard, timers }: SnippetActionsOptions) {
  const { t } = useTranslation("palette");
  const store = usePaletteStore.getState;
  const [accessibility, setAccessibility] = useState<Accessibility>("unknown");
  const [riskDialog, setRiskDialog] = useState<RiskDialogState | null>(null);
  const [deleteTarget, setDeleteTarget] = useState<string | null>(null);

  const testAccessibility = useCallback(async () => {
    const granted = await shortcutsApi.testAccessibilityPermission();
    setAccessibility(granted ? "granted" : "denied");
    return granted;
  }, []);

  const closeQuestions = useCallback(() => {
    setRiskDialog(null);
    setDeleteTarget(null);
  }, []);

  /** The snippet's full record (read from the core unless the last answer brought it). */
  async function findSnippet(id: string): Promise<SnippetWithTags | undefined> {
    try {
      return await paletteRecord(id);
    } catch (error) {
      console.error("Failed to read the snippet:", error);
      return undefined;
    }
  }

  function riskCheck(snippetId: string, command: string, action: "copy" | "paste"): boolean {
    const rule = detectRisk(command);
    if (rule && needsRiskConfirmation(rule.level)) {
      if (action === "paste") store().closeActionPanel();
      setRiskDialog({ rule, command, snippetId, action });
      return false;
    }
    return true;
  }

  async function copySnippet(snippetId: string, filled?: string, confirmed = false) {
    const snippet = await findSnippet(snippetId);
    if (!snippet) return;
    const text = filled ?? snippet.command;
    if (!confirmed && !riskCheck(snippetId, text, "copy")) return;
    try {
      await clipboard.writeText(text);
      if (isDesktopShell()) {
        await usageApi.record(snippetId, "copy");
        windowsApi.showToast(t("toast.copied"), "success").catch(logFailure("Failed to show toast:"));
      }
      await hidePalette();
      emptyQuery();
    } catch (error) {
      console.error("Failed to copy to clipboard:", error);
    }
  }

  async function pasteSnippet(snippetId: string, filled?: string, confirmed = false) {
    const snippet = await findSnippet(snippetId);
    if (!snippet) return;
    const text = filled ?? snippet.command;
    if (!confirmed && !riskCheck(snippetId, text, "paste")) return;
    if (!isDesktopShell()) {
      await clipboard.writeText(text).catch(logFailure("Failed to paste:"));
      return;
    }
    try {
      let granted = await testAccessibility();
      if (!granted) {
        blurGuard.current = true;
        await windowsApi.hidePaletteWindowNoRestore();
        granted = await shortcutsApi.requestAccessibilityPermission();
        if (!granted) {
          console.warn("Accessibility permission denied, falling back to copy");
          await clipboard.writeText(text);
          setAccessibility("denied");
          emptyQuery();
          return;
        }
        setAccessibility("granted");
      }
      await clipboardApi.pasteToActiveApp(text);
      await usageApi.record(snippetId, "paste");
      await hidePalette();
      emptyQuery();
    } catch (error) {
      console.error("Failed to paste:", error);
      if (typeof error === "string" && error.startsWith(NOT_PASTED_PREFIX)) {
        // The palette is already hidden: the toast window tells where the text is.
        windowsApi.showToast(t("toast.leftOnClipboard"), "warning").catch(logFailure("Failed to show toast:"));
        emptyQuery();
        return;
      }
      toast.error(t("toast.pasteFailed"), undefined, PASTE_FAILURE_TOAST_MS);
      timers.current.push(
        setTimeout(() => {
          hidePalette().catch(logFailure("Failed to hide palette:"));
          emptyQuery();
        }, PASTE_FAILURE_HIDE_MS),
      );
    }
  }

  async function runAction(id: ActionId, snippet: SnippetWithTags) {
    switch (id) {
      case "copy":
        store().closeActionPanel();
        await copySnippet(snippet.id);
        return;
      case "paste":
        await pasteSnippet(snippet.id);
        store().closeActionPanel();
        return;
      case "edit":
        store().closeActionPanel();
        try {
          if (isDesktopShell()) {
            await emit("edit-snippet", { snippetId: snippet.id });
            await windowsApi.showLibraryWindow();
          }
          await hidePalette();
          emptyQuery();
        } catch (error) {
          console.error("Failed to open the editor:", error);
        }
        return;
      case "pin":
        store().closeActionPanel();
        try {
          if (isDesktopShell()) await snippetsApi.togglePin(snippet.id);
          await store().loadInitialData();
          emit("snippets-changed").catch(logFailure("Failed to emit snippets-changed event:"));
        } catch (error) {
          console.error("Failed to toggle pin:", error);
        }
        return;
      case "delete":
        store().closeActionPanel();
        setDeleteTarget(snippet.id);
        return;
    }
  }

  async function confirmDelete() {
    const id = deleteTarget;
    setDeleteTarget(null);
    if (!id) return;
    try {
      if (isDesktopShell()) await snippetsApi.delete(id);
      await store().loadInitialData();
      emit("snippets-changed").catch(logFailure("Failed to emit snippets-changed event:"));
    } catch (error) {
      console.error("Failed to delete:", error);
    }
    focusInput([]);
  }

  function onRiskConfirm() {
    const dialog = riskDialog;
    setRiskDialog(null);
    if (!dialog) return;
    if (dialog.action === "copy") void copySnippet(dialog.snippetId, dialog.command, true);
    else void pasteSnippet(dialog.snippetId, dialog.command, true);
  }

  function onRiskCancel() {
    setRiskDialog(null);
    focusInput([]);
  }

  return {
    accessibility,
    testAccessibility,
    riskDialog,
    deleteTarget,
    setDeleteTarget,
    closeQuestions,
    copySnippet,
    pasteSnippet,
    runAction,
    confirmDelete,
    onRiskConfirm,
    onRiskCancel,
  };
}
