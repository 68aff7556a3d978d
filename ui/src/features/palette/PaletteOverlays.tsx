// What opens over the palette: the action panel (Command-K), the risk question, the delete
// question, the AI disclosure and the AI answer dialogs, and the toasts.
import { ToastStack } from "../../app/ToastStack";
import { clipboard } from "../../lib/host";
import type { Settings } from "../../lib/api";
import { AiDataDisclosureDialog } from "../ai/AiDataDisclosureDialog";
import { AiResultDialog } from "../ai/AiResultDialog";
import { ActionPanel } from "./ActionPanel";
import { DeleteSnippetDialog } from "./PaletteDialogs";
import { usePaletteStore } from "./paletteStore";
import { RiskWarningDialog } from "./RiskWarningDialog";
import type { SnippetWithTags } from "./types";
import type { usePaletteAi } from "./usePaletteAi";
import type { useSnippetActions } from "./useSnippetActions";

interface PaletteOverlaysProps {
  settings: Settings;
  ai: ReturnType<typeof usePaletteAi>;
  actions: ReturnType<typeof useSnippetActions>;
  /** What the actions work on: the selected snippet (its row until its record is read). */
  selected: SnippetWithTags | undefined;
}

export function PaletteOverlays({ settings, ai, actions, selected }: PaletteOverlaysProps) {
  const isActionPanelOpen = usePaletteStore((s) => s.isActionPanelOpen);
  const selectedActionIndex = usePaletteStore((s) => s.selectedActionIndex);
  return (
    <>
      {isActionPanelOpen && !ai.aiMode && (
        <ActionPanel
          selectedActionIndex={selectedActionIndex}
          pasteNeedsPermission={actions.accessibility === "denied"}
          aiEnabled={settings.aiEnabled}
          aiLanguage={ai.language}
          onClose={() => usePaletteStore.getState().closeActionPanel()}
          onAction={(id) => {
            if (selected) void actions.runAction(id, selected);
          }}
          onAiAction={(id) => {
            if (selected) ai.requestAction(id, selected);
          }}
          onChooseLanguage={ai.chooseLanguage}
        />
      )}

      <RiskWarningDialog
        open={actions.riskDialog !== null}
        rule={actions.riskDialog?.rule ?? null}
        command={actions.riskDialog?.command ?? ""}
        onConfirm={actions.onRiskConfirm}
        onCancel={actions.onRiskCancel}
      />

      {actions.deleteTarget !== null && (
        <DeleteSnippetDialog onConfirm={() => void actions.confirmDelete()} onCancel={() => actions.setDeleteTarget(null)} />
      )}

      <AiDataDisclosureDialog
        key={ai.disclosure ? `${ai.disclosure.type}:${ai.disclosure.data}` : "closed"}
        open={ai.disclosure !== null}
        type={ai.disclosure?.type ?? "generate"}
        data={ai.disclosure?.data ?? ""}
        provider={settings.aiProvider}
        findings={ai.disclosure?.findings}
        onConfirm={ai.confirmDisclosure}
        onCancel={ai.cancelDisclosure}
      />

      <AiResultDialog
        open={ai.dialog !== null}
        mode={ai.dialog?.mode ?? "explain"}
        loading={ai.dialog?.loading ?? false}
        error={ai.dialog?.error ?? null}
        command={ai.dialog?.command ?? ""}
        explainResult={ai.dialog?.explain}
        optimizeResult={ai.dialog?.optimize}
        onClose={ai.closeDialog}
        onCopy={(text) => clipboard.writeText(text)}
        onReplace={(optimized) => void ai.replaceWithOptimized(optimized)}
      />

      <ToastStack />
    </>
  );
}
