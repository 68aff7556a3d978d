// The workspace's tool panels beside the panes: "Files" (explorer, file tabs, git) and "Commands".
import { FolderTree, SquareCode } from "lucide-react";
import { SnippetPanel } from "../commands/SnippetPanel";
import { FilePanel } from "../files/FilePanel";
import type { SidePanelEntry } from "./SidePanelHost";
import { cdLine, writeToCurrentSession } from "./terminalWrites";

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
        <FilePanel startDirectory={cwd || "/"} terminalCwd={cwd || null} onPastePath={write} onCdToDir={(folder) => write(cdLine(folder))} onClose={close} />
      ),
    },
    { key: "snippets", icon: <SquareCode size={16} aria-hidden />, render: (close) => <SnippetPanel onClose={close} /> },
  ];
}
