// The launch record: one anonymous "app_launched" per start of the program, sent by the main
// window unless the anonymous statistics are off. It holds a random device id, the version, the
// system and the language, nothing else; failures are silent.
import { appVersion, loadServicesConfig } from "../../lib/host";

export const DEVICE_ID_KEY = "tessary_device_id";
// Survives a reload of the page but not a new start of the program (a new web view).
const SENT_THIS_START_KEY = "tessary_launch_recorded";

export interface LaunchRecord {
  deviceId: string;
  event: "app_launched";
  appVersion?: string;
  osVersion?: string;
  locale?: string;
}

/** The stored device id, made once as "device_<ms>_<up to 7 base-36 characters>". */
export function deviceId(storage: Storage = localStorage, nowMs = Date.now(), random = Math.random): string {
  const stored = storage.getItem(DEVICE_ID_KEY);
  if (stored) return stored;
  const made = `device_${nowMs}_${random().toString(36).substring(2, 9)}`;
  storage.setItem(DEVICE_ID_KEY, made);
  return made;
}

/**
 * The system: what the host reports, else "macOS a.b" read from a user agent that names
 * "Mac OS X a_b" (WebKitGTK may claim to be a Mac, so the host's answer comes first).
 */
export function osVersion(userAgent: string, hostSystem?: string | null): string | undefined {
  if (hostSystem) return hostSystem;
  const match = /Mac OS X (\d+[_.]\d+)/.exec(userAgent);
  return match ? `macOS ${match[1]!.replace("_", ".")}` : undefined;
}

export function launchRecord(parts: {
  deviceId: string;
  appVersion?: string | null;
  osVersion?: string | null;
  locale?: string | null;
}): LaunchRecord {
  const record: LaunchRecord = { deviceId: parts.deviceId, event: "app_launched" };
  if (parts.appVersion) record.appVersion = parts.appVersion;
  if (parts.osVersion) record.osVersion = parts.osVersion;
  if (parts.locale) record.locale = parts.locale;
  return record;
}

/** Posts the record once per start of the program; never fails to its caller. */
export async function sendLaunchTelemetry(locale: string | null | undefined): Promise<void> {
  try {
    if (sessionStorage.getItem(SENT_THIS_START_KEY)) return;
    const config = await loadServicesConfig();
    if (!config.backendUrl) return;
    sessionStorage.setItem(SENT_THIS_START_KEY, "1");
    const version = await appVersion().catch(() => "");
    const record = launchRecord({
      deviceId: deviceId(),
      appVersion: version,
      osVersion: osVersion(navigator.userAgent, config.osVersion),
      locale,
    });
    await fetch(`${config.backendUrl.replace(/\/+$/, "")}/functions/v1/telemetry`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(record),
      keepalive: true,
    });
  } catch {
    // A backend that cannot be reached is the same as telemetry off.
  }
}
