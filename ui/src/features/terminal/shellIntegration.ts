// The shell integration's sequences a terminal answers: its title, its working directory, its
// prompt marks and its finished commands (a long one noticed); output never writes the clipboard.
import type { TFunction } from "i18next";
import type { IDisposable, Terminal } from "@xterm/xterm";
import { toast } from "../../app/toastStore";
import { sendSystemNotification } from "../../app/notifications";
import { useSettingsStore } from "../settings/settingsStore";
import { commandNoticeText, parseCommandReport, parsePromptMark, parseWorkingDirectory } from "./shellText";
import { playAlertSound } from "./alertSound";
import { useTerminalStore } from "./terminalStore";

export function bindShellIntegration(terminal: Terminal, sessionId: string, t: TFunction<"terminal">): IDisposable[] {
  const store = useTerminalStore.getState;
  const disposables: IDisposable[] = [
    terminal.onTitleChange((title) => {
      if (title) store().renameSession(sessionId, title);
    }),
    terminal.parser.registerOscHandler(7, (text) => {
      const cwd = parseWorkingDirectory(text);
      if (cwd !== null) store().updateSessionCwd(sessionId, cwd);
      return true;
    }),
    terminal.parser.registerOscHandler(133, (text) => {
      const mark = parsePromptMark(text);
      if (mark) {
        const buffer = terminal.buffer.active;
        store().addPromptMarker(sessionId, { ...mark, line: buffer.cursorY + buffer.baseY });
      }
      return true;
    }),
    terminal.parser.registerOscHandler(9001, (text) => {
      const report = parseCommandReport(text);
      if (report) {
        store().addCommandEntry(sessionId, { ...report, timestamp: Date.now() });
        noticeCommand(report);
      }
      return true;
    }),
    // Output never writes the clipboard: what the user pastes next stays theirs.
    terminal.parser.registerOscHandler(52, () => true),
  ];

  function noticeCommand(report: { command: string; exitCode: number; duration: number; cwd: string }) {
    const settings = useSettingsStore.getState().settings;
    if (!settings.commandNotificationEnabled || report.duration < settings.commandNotificationThreshold) return;
    if (settings.agentNotifyOnlyBackground && !document.hidden) return;
    const message = commandNoticeText(report, t("notice.completed"), t("notice.failed"));
    toast.info(message);
    if (settings.agentSystemNotification) void sendSystemNotification("Tessary", message);
    if (settings.agentSoundAlert) playAlertSound(settings.agentSoundType);
  }

  return disposables;
}
