// "Limit has reset" notices for Claude Code's plan windows. The timers are shared by every status
// bar of the page, keyed by window and reset time, so each reset is announced once however many
// terminals run Claude Code; they outlive the bar that set them.
import { toast } from "../../app/toastStore";
import { sendSystemNotification } from "../../app/notifications";
import { useSettingsStore } from "../settings/settingsStore";
import { playAlertSound } from "../terminal/alertSound";

export interface UsageWindow {
  utilization: number;
  resetsAt: string | null;
}

export interface PlanUsage {
  fiveHour: UsageWindow | null;
  sevenDay: UsageWindow | null;
}

export const RESET_NOTICE_MIN_PERCENT = 80;
export const RESET_NOTICE_MAX_AHEAD_MS = 360 * 60_000;
const NOTICE_TOAST_MS = 10_000;

const timers = new Map<string, ReturnType<typeof setTimeout>>();

const WINDOW_NAMES = { "5h": "5-hour", "7d": "7-day" } as const;

export function resetMessage(window: keyof typeof WINDOW_NAMES): string {
  return `Claude Code ${WINDOW_NAMES[window]} limit has reset — you're back to full capacity`;
}

function announce(window: keyof typeof WINDOW_NAMES): void {
  const settings = useSettingsStore.getState().settings;
  if (!settings.usageResetNotification) return;
  const message = resetMessage(window);
  if (settings.agentIdleNotification) toast.info(message, undefined, NOTICE_TOAST_MS);
  if (settings.agentSystemNotification) {
    sendSystemNotification("Tessary", message).catch((error: unknown) => console.error("[agent] notification failed:", error));
  }
  if (settings.agentSoundAlert) playAlertSound(settings.agentSoundType);
}

/** Sets a timer for each window at 80 % or more whose reset lies up to six hours ahead. */
export function scheduleResetNotices(usage: PlanUsage, now: number = Date.now()): void {
  const windows: Array<[keyof typeof WINDOW_NAMES, UsageWindow | null]> = [
    ["5h", usage.fiveHour],
    ["7d", usage.sevenDay],
  ];
  for (const [name, window] of windows) {
    if (!window?.resetsAt || !(window.utilization >= RESET_NOTICE_MIN_PERCENT)) continue;
    const at = new Date(window.resetsAt).getTime();
    const key = `${name}:${window.resetsAt}`;
    const ahead = at - now;
    if (timers.has(key) || !(ahead > 0) || ahead > RESET_NOTICE_MAX_AHEAD_MS) continue;
    timers.set(
      key,
      setTimeout(() => announce(name), ahead),
    );
  }
}

/** Forgets every timer (tests). */
export function clearResetNotices(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
}
