// Reading what the shell writes and writing what the shell reads: quoting of paths, the
// shell-integration sequences, the escape tail held back between frames, and held-arrow repeat.

const SAFE_WORD = /^[A-Za-z0-9._\-/:=@]+$/;

/** The text as one shell word: bare when only safe characters, else in single quotes. */
export function shellQuote(text: string): string {
  if (SAFE_WORD.test(text)) return text;
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

/** OSC 7: the working directory of a file: URL, percent-decoded; null for anything else. */
export function parseWorkingDirectory(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch (error) {
    console.warn("[shell] integration check failed:", error);
    return null;
  }
  if (url.protocol !== "file:") return null;
  try {
    return decodeURIComponent(url.pathname);
  } catch (error) {
    console.warn("[shell] integration check failed:", error);
    return null;
  }
}

export type PromptMark = { type: "prompt-start" } | { type: "output-start" } | { type: "command-end"; exitCode?: number };

/** OSC 133: "A", "C" or "D[;code]"; null for anything else. */
export function parsePromptMark(text: string): PromptMark | null {
  switch (text[0]) {
    case "A":
      return { type: "prompt-start" };
    case "C":
      return { type: "output-start" };
    case "D": {
      const rest = text.slice(2);
      const code = /^-?\d+$/.test(rest) ? Number.parseInt(rest, 10) : Number.NaN;
      return Number.isNaN(code) ? { type: "command-end" } : { type: "command-end", exitCode: code };
    }
    default:
      return null;
  }
}

export interface CommandReport {
  command: string;
  exitCode: number;
  duration: number;
  cwd: string;
}

/**
 * The widget drops C0 controls inside an OSC string, and with them the unit separators of a
 * command report; before a batch is written they become a private-use stand-in.
 */
export const REPORT_SEPARATOR = "\ue01f";
const COMMAND_REPORT = /\u001b\]9001;[^\u0007\u001b]*/g;

export function protectReportSeparators(text: string): string {
  if (!text.includes("\u001b]9001;")) return text;
  return text.replace(COMMAND_REPORT, (sequence) => sequence.replaceAll("\u001f", REPORT_SEPARATOR));
}

/** OSC 9001: command, exit code, seconds and directory split by U+001F; null when malformed. */
export function parseCommandReport(text: string): CommandReport | null {
  const fields = text.split(/[\u001f\ue01f]/);
  if (fields.length < 4) return null;
  const [command, exit, seconds, cwd] = fields as [string, string, string, string];
  if (!/^-?\d+$/.test(exit) || !/^-?\d+$/.test(seconds)) return null;
  return { command, exitCode: Number.parseInt(exit, 10), duration: Number.parseInt(seconds, 10), cwd };
}

/** The toast of a finished long command. */
export function commandNoticeText(report: CommandReport, completed: string, failed: string): string {
  return `${report.command.slice(0, 60)} ${report.exitCode === 0 ? completed : failed} (${report.duration}s)`;
}

/**
 * Splits a batch of output into what can be drawn now and an unfinished escape sequence at its
 * end: a lone ESC, a CSI still in its parameter bytes, or an OSC without its BEL.
 */
export function splitEscapeTail(text: string): [string, string] {
  const escape = text.lastIndexOf("\u001b");
  if (escape < 0) return [text, ""];
  const tail = text.slice(escape);
  const held =
    tail.length === 1 ||
    (tail[1] === "[" && /^[\u0020-\u003f]*$/.test(tail.slice(2))) ||
    (tail[1] === "]" && !tail.includes("\u0007"));
  return held ? [text.slice(0, escape), tail] : [text, ""];
}

/** Output as the widget draws it: shift-out and shift-in removed. */
export function stripShiftControls(text: string): string {
  return text.replace(/[\u000e\u000f]/g, "");
}

export const ARROW_SEQUENCES: Record<string, string> = {
  ArrowUp: "\u001b[A",
  ArrowDown: "\u001b[B",
  ArrowRight: "\u001b[C",
  ArrowLeft: "\u001b[D",
};

/** Extra copies of an arrow's sequence per repeat after it has been held this long. */
export function arrowRepeatExtra(heldMs: number): number {
  return Math.min(Math.max(0, Math.floor((heldMs - 400) / 200)), 5);
}
