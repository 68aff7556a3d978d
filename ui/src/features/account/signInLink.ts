// The deep link that completes a sign-in: "tessary://auth/callback?code=…&state=…". A link is
// exchanged only when it carries a code and the state of this run's pending sign-in, once, within
// ten minutes. Tokens in a fragment are never taken: anyone could plant a session that way.

export const SIGN_IN_LIFETIME_MS = 10 * 60 * 1000;

export interface PendingSignIn {
  state: string;
  startedAt: number;
}

export type LinkRefusal = "unreadable" | "tokens" | "noCode" | "nothingPending" | "wrongState" | "expired";

export type LinkDecision = { accepted: true; code: string } | { accepted: false; reason: LinkRefusal };

/** A fresh random state (128 bits, hex). */
export function newSignInState(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** The callback address with the state added to its query. */
export function callbackWithState(callbackUrl: string, state: string): string {
  const url = new URL(callbackUrl);
  url.searchParams.set("state", state);
  return url.toString();
}

export function decideSignInLink(address: string, pending: PendingSignIn | null, nowMs: number): LinkDecision {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return { accepted: false, reason: "unreadable" };
  }
  const fragment = new URLSearchParams(url.hash.replace(/^#/, ""));
  if (fragment.has("access_token") || fragment.has("refresh_token")) return { accepted: false, reason: "tokens" };
  const code = url.searchParams.get("code");
  if (!code) return { accepted: false, reason: "noCode" };
  return decideCode(code, url.searchParams.get("state"), pending, nowMs);
}

/** The same rule for a code and state that arrived some other way (the callback page's query). */
export function decideCode(
  code: string | null,
  state: string | null,
  pending: PendingSignIn | null,
  nowMs: number,
): LinkDecision {
  if (!code) return { accepted: false, reason: "noCode" };
  if (!pending) return { accepted: false, reason: "nothingPending" };
  if (!state || !sameText(state, pending.state)) return { accepted: false, reason: "wrongState" };
  if (nowMs - pending.startedAt > SIGN_IN_LIFETIME_MS || nowMs < pending.startedAt) {
    return { accepted: false, reason: "expired" };
  }
  return { accepted: true, code };
}

/** Compares without stopping at the first difference. */
function sameText(a: string, b: string): boolean {
  if (a.length !== b.length) return false;
  let difference = 0;
  for (let i = 0; i < a.length; i++) difference |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return difference === 0;
}
