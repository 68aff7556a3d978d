// What the data disclosure needs to know before a request: which provider receives the data,
// where its privacy policy is, and whether the data looks like it holds a secret (then the
// disclosure is shown even when the user turned it off, and nothing is sent unconfirmed).
import { scanSecrets, type DetectedSecret } from "../palette/secretScanner";

export type AiRequestType = "generate" | "explain" | "optimize";

export const DISCLOSURE_PREVIEW_CHARS = 200;

const PROVIDERS: Record<string, { name: string; privacyPolicy: string }> = {
  anthropic: { name: "Anthropic", privacyPolicy: "https://www.anthropic.com/legal/privacy" },
  openai: { name: "OpenAI", privacyPolicy: "https://openai.com/policies/privacy-policy" },
};

/** The configured provider ("anthropic" when empty), its display name and privacy policy page. */
export function providerInfo(provider: string): { name: string; privacyPolicy: string | null } {
  const known = PROVIDERS[provider || "anthropic"];
  return known ?? { name: provider, privacyPolicy: null };
}

/** The preview of the data: its first 200 characters, then "..." when it is longer. */
export function disclosurePreview(data: string): string {
  const characters = Array.from(data);
  return characters.length > DISCLOSURE_PREVIEW_CHARS ? `${characters.slice(0, DISCLOSURE_PREVIEW_CHARS).join("")}...` : data;
}

/** Whether to ask before sending, and the secrets found in the data. */
export function disclosureFor(data: string, showDisclosure: boolean): { ask: boolean; findings: DetectedSecret[] } {
  const findings = scanSecrets(data);
  return { ask: showDisclosure || findings.length > 0, findings };
}
