// The workspace's tool panels beside the panes: "Files" (explorer, file tabs, git) and "Commands".
import { lazy, Suspense } from "react";
import { FolderTree, SquareCode } from "lucide-react";
import { SnippetPanel } from "../commands/SnippetPanel";
import type { SidePanelEntry } from "./SidePanelHost";
import { cdLine, writeToCurrentSession } from "./terminalWrites";

// The file panel brings the editor and the Markdown renderer: loaded when first opened, so the
// workspace at rest does not hold them.
const FilePanel = lazy(() => import("../files/FilePanel").then((m) => ({ default: m.FilePanel })));

function write(text: string): void {
  writeToCurrentSession(text).catch((error: unknown) => console.error("[terminal] write failed:", error));
}

/** `cwd`: the current session's agent or working directory ("" when unknown). */
export function workspaceToolPanels(cwd: string): SidePanelEntry[] {
  return [
    {
      key: "files",
      icon: <FolderTree size={16} aria-hidden />,
      render: (close) => (
        <Suspense fallback={null}>
          <FilePanel startDirectory={cwd || "/"} terminalCwd={cwd || null} onPastePath={write} onCdToDir={(folder) => write(cdLine(folder))} onClose={close} />
        </Suspense>
      ),
    },
    { key: "snippets", icon: <SquareCode size={16} aria-hidden />, render: (close) => <SnippetPanel onClose={close} /> },
  ];
}
