// What the tab bar shows of a session: its short label and its activity dot.
import type { CommandRecord, SessionActivity } from "./terminalStore";

/** The short label of a session name ("" gives null: the caller shows its own word). */
export function sessionLabel(name: string): string | null {
  if (!name) return null;
  const colon = name.indexOf(":");
  if (colon >= 0 && !name.slice(0, colon).includes("/")) {
    const userHost = name.slice(0, colon);
    const path = name.slice(colon + 1).replace(/\/+$/, "");
    let place: string;
    if (path === "~" || path === "") {
      place = userHost.split("@")[0] ?? userHost;
    } else {
      const segment = path.slice(path.lastIndexOf("/") + 1);
      place = segment || path;
    }
    return `${place} — ${userHost}`;
  }
  const trimmed = name.replace(/\/+$/, "");
  const slash = trimmed.lastIndexOf("/");
  if (slash < 0) return name;
  const last = trimmed.slice(slash + 1);
  return last || name;
}

export type DotKind = "none" | "error" | "done" | "idle" | "running" | "starting" | "waiting" | "active";

export interface DotState {
  kind: DotKind;
  exitCode?: number;
}

export function activityDot(activity: SessionActivity | undefined, history: CommandRecord[] | undefined): DotState {
  const last = history?.[history.length - 1];
  const failedCode = last && last.exitCode !== 0 ? last.exitCode : undefined;
  if (!activity) return failedCode !== undefined ? { kind: "error", exitCode: failedCode } : { kind: "none" };
  switch (activity.agentState) {
    case "completed":
      return { kind: "done" };
    case "idle":
      return { kind: "idle" };
    case "running":
      return { kind: "running" };
    case "starting":
      return { kind: "starting" };
    default:
      break;
  }
  if (activity.state === "waiting") return { kind: "waiting" };
  if (activity.state === "active") return { kind: "active" };
  return failedCode !== undefined ? { kind: "error", exitCode: failedCode } : { kind: "none" };
}
