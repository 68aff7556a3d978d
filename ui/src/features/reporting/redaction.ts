// What a crash report may carry. Keys that name secrets lose their values; texts lose secrets the
// scanner finds, "key=value" pairs of such keys, e-mail addresses and the home folder ("~").

import { scanSecrets } from "../palette/secretScanner";

export const REDACTED = "[REDACTED]";

const SECRET_KEY_WORDS = [
  "password",
  "token",
  "secret",
  "apiKey",
  "api_key",
  "accessToken",
  "access_token",
  "refreshToken",
  "refresh_token",
].map((word) => word.toLowerCase());

const SECRET_HEADERS = ["authorization", "cookie", "x-api-key"];

/** Extras a report may carry; any other key is dropped, so terminal output never leaves. */
export const ALLOWED_EXTRAS = ["action", "component", "route", "window", "status", "reason", "count"] as const;

export function isSecretKey(key: string): boolean {
  const lower = key.toLowerCase();
  return SECRET_KEY_WORDS.some((word) => lower.includes(word));
}

/** A copy of the object with every secret-named key's value replaced (nested objects too). */
export function redactKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(redactKeys);
  if (value === null || typeof value !== "object") return value;
  const out: Record<string, unknown> = {};
  for (const [key, inner] of Object.entries(value as Record<string, unknown>)) {
    out[key] = isSecretKey(key) ? REDACTED : redactKeys(inner);
  }
  return out;
}

export function redactHeaders(headers: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) {
    out[name] = SECRET_HEADERS.includes(name.toLowerCase()) ? REDACTED : value;
  }
  return out;
}

const EMAIL = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g;
// password=…, "token": "…", api_key: … (the value up to a quote, space, comma, & or ;).
const SECRET_PAIR =
  /((?:password|token|secret|api[_-]?key|access[_-]?token|refresh[_-]?token)[A-Za-z0-9_-]*["']?\s*[:=]\s*["']?)([^"'\s,&;]+)/gi;

function escapeForPattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** A text a report may carry. */
export function scrubText(text: string, homeFolder: string | null): string {
  let out = text;
  // The home folder goes first: a token-like part of its path would otherwise be cut by a secret
  // pattern and the rest of the path no longer be recognised as home.
  if (homeFolder && homeFolder !== "/") {
    const home = homeFolder.replace(/\/+$/, "");
    out = out.replace(new RegExp(escapeForPattern(home) + "(?=/|\\b|$)", "g"), "~");
  }
  const found = scanSecrets(out);
  for (let i = found.length - 1; i >= 0; i--) {
    const secret = found[i]!;
    out = out.slice(0, secret.startIndex) + REDACTED + out.slice(secret.endIndex);
  }
  out = out.replace(SECRET_PAIR, (_match, name: string) => name + REDACTED);
  out = out.replace(EMAIL, "[email]");
  return out;
}

/** Allow-listed extras only: texts scrubbed, numbers and flags kept, anything else dropped. */
export function allowedExtras(extras: Record<string, unknown>, homeFolder: string | null): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of ALLOWED_EXTRAS) {
    const value = extras[key];
    if (typeof value === "string") out[key] = scrubText(value, homeFolder);
    else if (typeof value === "number" || typeof value === "boolean") out[key] = value;
  }
  return out;
}

/** An address without its query and fragment (they hold sign-in codes). */
export function bareAddress(address: string): string {
  const cut = address.search(/[?#]/);
  return cut < 0 ? address : address.slice(0, cut);
}
