// System notifications from a page. Shows one only when permission is already granted; never asks.
import { isDesktopShell } from "../lib/bridge";
import { notifications } from "../lib/host";

async function permissionGranted(): Promise<boolean> {
  const own = typeof Notification === "undefined" ? "default" : Notification.permission;
  if (own === "granted" || own === "denied") return own === "granted";
  return (await notifications.permission()) === "granted";
}

export async function sendSystemNotification(title: string, body: string): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    if (await permissionGranted()) await notifications.show(title, body);
  } catch (error) {
    console.error("Failed to send system notification:", error);
  }
}
