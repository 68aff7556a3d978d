// Finds hard-coded secrets in commands: 49 known forms, earlier forms taking priority over later
// ones where their findings overlap. Used by the snippet editor's banner, the library list's mark
// and the data export's report.
import { PLACEHOLDER_TEST, isSensitiveType } from "./variables";
import type { SnippetVariable, SnippetWithTags, VariableType } from "./types";

export type SecretType = "apiKey" | "token" | "password" | "credential" | "connectionString";
export type SecretConfidence = "high" | "medium";

export interface DetectedSecret {
  type: SecretType;
  value: string;
  startIndex: number;
  endIndex: number;
  suggestedVarName: string;
  confidence: SecretConfidence;
}

export interface SecretPattern {
  type: SecretType;
  confidence: SecretConfidence;
  suggestedVarName: string;
  /** Always global; matched from a fresh copy each scan. */
  pattern: RegExp;
  /** The capture group that holds the secret (0: the whole match). */
  group: number;
}

function form(
  type: SecretType,
  confidence: SecretConfidence,
  suggestedVarName: string,
  pattern: RegExp,
  group = 0,
): SecretPattern {
  return { type, confidence, suggestedVarName, pattern, group };
}

// Medium-confidence values shorter than this are too weak a signal to report.
const MEDIUM_MIN_LENGTH = 12;

export const SECRET_PATTERNS: readonly SecretPattern[] = [
  form("apiKey", "high", "STRIPE_API_KEY", /\bsk_live_[0-9a-zA-Z]{24,}\b/g),
  form("apiKey", "high", "STRIPE_TEST_KEY", /\bsk_test_[0-9a-zA-Z]{24,}\b/g),
  form("apiKey", "high", "AWS_ACCESS_KEY_ID", /\bAKIA[0-9A-Z]{16}\b/g),
  form("token", "high", "GITHUB_TOKEN", /\bghp_[a-zA-Z0-9]{36}\b/g),
  form("token", "high", "GITHUB_OAUTH_TOKEN", /\bgho_[a-zA-Z0-9]{36}\b/g),
  form("token", "high", "SLACK_TOKEN", /\bxox[baprs]-[0-9a-zA-Z-]{10,}\b/g),
  form("apiKey", "high", "GOOGLE_API_KEY", /\bAIza[0-9A-Za-z_-]{35}\b/g),
  form("token", "high", "SQUARE_ACCESS_TOKEN", /\bsq0atp-[0-9A-Za-z_-]{22}\b/g),
  form("apiKey", "high", "OPENAI_API_KEY", /\bsk-[a-zA-Z0-9]{48}\b/g),
  form("token", "high", "NPM_TOKEN", /\bnpm_[a-zA-Z0-9]{36}\b/g),
  form("token", "high", "GITLAB_TOKEN", /\bglpat-[0-9a-zA-Z_-]{20,}\b/g),
  form("token", "high", "DIGITALOCEAN_TOKEN", /\bdop_v1_[a-f0-9]{64}\b/g),
  form("token", "high", "DIGITALOCEAN_OAUTH_TOKEN", /\bdoo_v1_[a-f0-9]{64}\b/g),
  form("apiKey", "high", "TWILIO_API_KEY", /\bSK[0-9a-f]{32}\b/g),
  form("credential", "high", "TWILIO_ACCOUNT_SID", /\bAC[0-9a-f]{32}\b/g),
  form("apiKey", "high", "SENDGRID_API_KEY", /\bSG\.[A-Za-z0-9_-]{22}\.[A-Za-z0-9_-]{43}\b/g),
  form("apiKey", "high", "MAILCHIMP_API_KEY", /\b[0-9a-f]{32}-us[0-9]{1,2}\b/g),
  form("token", "high", "DISCORD_BOT_TOKEN", /\b[MN][a-zA-Z0-9]{23,}\.[\w-]{6}\.[\w-]{27}\b/g),
  form(
    "token",
    "high",
    "DISCORD_WEBHOOK_URL",
    /https:\/\/(?:discord\.com|discordapp\.com)\/api\/webhooks\/[0-9]+\/[A-Za-z0-9_-]+/g,
  ),
  form("token", "high", "TELEGRAM_BOT_TOKEN", /\b[0-9]{8,10}:[A-Za-z0-9_-]{35}\b/g),
  form("token", "medium", "CLOUDFLARE_API_TOKEN", /\b([A-Za-z0-9_-]{40})\b[^\n]*cloudflare/gi, 1),
  form("apiKey", "medium", "DATADOG_API_KEY", /\b([a-f0-9]{32})\b[^\n]*datadog/gi, 1),
  form("credential", "high", "SENTRY_DSN", /https:\/\/[a-f0-9]{32}@[a-z0-9]+\.ingest\.sentry\.io\/[0-9]+/g),
  form("token", "high", "SHOPIFY_ACCESS_TOKEN", /\bshpat_[a-f0-9]{32}\b/g),
  form("apiKey", "high", "SHOPIFY_SHARED_SECRET", /\bshpss_[a-f0-9]{32}\b/g),
  form("apiKey", "medium", "ALGOLIA_API_KEY", /\b([a-f0-9]{32})\b[^\n]*algolia/gi, 1),
  form(
    "apiKey",
    "high",
    "SUPABASE_ANON_KEY",
    /\beyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\b/g,
  ),
  form("token", "medium", "PAGERDUTY_TOKEN", /\b([A-Za-z0-9+_-]{20})\b[^\n]*pagerduty/gi, 1),
  form("token", "medium", "VERCEL_TOKEN", /\b([a-zA-Z0-9]{24})\b[^\n]*vercel/gi, 1),
  form("token", "medium", "NETLIFY_AUTH_TOKEN", /\b([A-Za-z0-9_-]{40,})\b[^\n]*netlify/gi, 1),
  form(
    "credential",
    "high",
    "AZURE_STORAGE_KEY",
    /DefaultEndpointsProtocol=https;AccountName=[^;]+;AccountKey=([a-zA-Z0-9+/=]{88});/g,
    1,
  ),
  form("apiKey", "high", "ANTHROPIC_API_KEY", /\bsk-ant-[a-zA-Z0-9-]{90,}\b/g),
  form("token", "high", "HUGGINGFACE_TOKEN", /\bhf_[a-zA-Z0-9]{34}\b/g),
  form("apiKey", "high", "LINEAR_API_KEY", /\blin_api_[a-zA-Z0-9]{40}\b/g),
  form("token", "high", "NOTION_TOKEN", /\bsecret_[a-zA-Z0-9]{43}\b/g),
  form("token", "high", "DOPPLER_TOKEN", /\bdp\.st\.[A-Za-z0-9_-]+\b/g),
  form("token", "high", "BEARER_TOKEN", /Bearer\s+([a-zA-Z0-9._-]{20,})/g, 1),
  form("token", "medium", "API_TOKEN", /(?:token|Token)[=:]\s*["']?([A-Za-z0-9._-]{16,})/g, 1),
  form("apiKey", "medium", "API_KEY", /(?:api|Api)[_-]?(?:key|Key)[=:]\s*["']?([A-Za-z0-9._-]{16,})/g, 1),
  form("password", "high", "DB_PASSWORD", /:\/\/([^:]+):((?!\$\{)[^@]{8,})@/g, 2),
  form("password", "medium", "PASSWORD", /(?:password|Password)[=:]\s*["']?([^\s"']{8,})/g, 1),
  form("password", "medium", "PASSWORD", /-p\s*["']?([^\s"']{8,})/g, 1),
  form("password", "medium", "PASSWORD", /--password[=\s]+["']?([^\s"']{8,})/g, 1),
  form("connectionString", "high", "MONGODB_URI", /(mongodb(\+srv)?:\/\/[^:]+:(?!\$\{)[^@]+@[^\s]+)/g, 1),
  form("connectionString", "high", "MYSQL_URI", /(mysql:\/\/[^:]+:(?!\$\{)[^@]+@[^\s]+)/g, 1),
  form("connectionString", "high", "DATABASE_URL", /(postgres(ql)?:\/\/[^:]+:(?!\$\{)[^@]+@[^\s]+)/g, 1),
  form("connectionString", "high", "REDIS_URL", /(redis:\/\/[^:]*:(?!\$\{)[^@]+@[^\s]+)/g, 1),
  form("credential", "medium", "AWS_SECRET_ACCESS_KEY", /\b([a-zA-Z0-9+/]{40})\b/g, 1),
  form(
    "credential",
    "high",
    "PRIVATE_KEY",
    /-----BEGIN (?:(?:RSA|DSA|EC|OPENSSH) )?PRIVATE KEY-----|-----BEGIN PGP PRIVATE KEY BLOCK-----/g,
  ),
];

interface Range {
  start: number;
  end: number;
}

function overlaps(range: Range, reserved: readonly Range[]): boolean {
  return reserved.some((other) => range.start < other.end && other.start < range.end);
}

/** Every finding in the command, ordered by position. */
export function scanSecrets(command: string): DetectedSecret[] {
  const findings: DetectedSecret[] = [];
  const reserved: Range[] = [];
  for (const secretPattern of SECRET_PATTERNS) {
    const pattern = new RegExp(secretPattern.pattern.source, secretPattern.pattern.flags);
    for (const match of command.matchAll(pattern)) {
      const value = match[secretPattern.group];
      if (!value) continue;
      const start = command.indexOf(value, match.index);
      const range = { start, end: start + value.length };
      if (overlaps(range, reserved)) continue;
      if (PLACEHOLDER_TEST.test(value)) continue;
      if (secretPattern.confidence === "medium" && value.length < MEDIUM_MIN_LENGTH) continue;
      findings.push({
        type: secretPattern.type,
        value,
        startIndex: range.start,
        endIndex: range.end,
        suggestedVarName: secretPattern.suggestedVarName,
        confidence: secretPattern.confidence,
      });
      reserved.push(range);
    }
  }
  return findings.sort((a, b) => a.startIndex - b.startIndex);
}

export function hasHardcodedSecrets(snippet: Pick<SnippetWithTags, "command">): boolean {
  return scanSecrets(snippet.command).length > 0;
}

/** The suggested name, or that name with "_1", "_2" … when it is already taken. */
export function uniqueVariableName(finding: DetectedSecret, namesInUse: readonly string[]): string {
  const base = finding.suggestedVarName;
  if (!namesInUse.includes(base)) return base;
  for (let suffix = 1; ; suffix++) {
    const candidate = `${base}_${suffix}`;
    if (!namesInUse.includes(candidate)) return candidate;
  }
}

export function replaceWithPlaceholder(command: string, finding: DetectedSecret, name: string): string {
  return `${command.slice(0, finding.startIndex)}\${${name}}${command.slice(finding.endIndex)}`;
}

const VARIABLE_TYPE_OF_SECRET: Record<SecretType, VariableType> = {
  apiKey: "apiKey",
  token: "token",
  password: "password",
  credential: "secret",
  connectionString: "secret",
};

export function variableFromSecret(finding: DetectedSecret, name: string): SnippetVariable {
  return {
    name,
    type: VARIABLE_TYPE_OF_SECRET[finding.type],
    defaultValue: finding.value,
    options: [],
    description: `${finding.type} (auto-detected)`,
  };
}

export type ExportIssue = "sensitiveVariable" | "hardcodedSecret";

export interface ExportSecurityDetail {
  snippetId: string;
  snippetTitle: string;
  issues: ExportIssue[];
  sensitiveVarNames?: string[];
  hardcodedSecretCount?: number;
}

export interface ExportSecurityReport {
  totalSnippets: number;
  snippetsWithSensitiveVars: number;
  snippetsWithHardcodedSecrets: number;
  details: ExportSecurityDetail[];
}

type ExportableSnippet = Pick<SnippetWithTags, "id" | "title" | "command" | "variables">;

function sensitiveNamesWithValues(variables: readonly SnippetVariable[] | null | undefined): string[] {
  return (variables ?? [])
    .filter((variable) => isSensitiveType(variable.type) && !!variable.defaultValue)
    .map((variable) => variable.name);
}

export function analyzeExportSecurity(snippets: readonly ExportableSnippet[]): ExportSecurityReport {
  const report: ExportSecurityReport = {
    totalSnippets: snippets.length,
    snippetsWithSensitiveVars: 0,
    snippetsWithHardcodedSecrets: 0,
    details: [],
  };
  for (const snippet of snippets) {
    const detail: ExportSecurityDetail = { snippetId: snippet.id, snippetTitle: snippet.title, issues: [] };
    const names = sensitiveNamesWithValues(snippet.variables);
    if (names.length > 0) {
      detail.issues.push("sensitiveVariable");
      detail.sensitiveVarNames = names;
      report.snippetsWithSensitiveVars++;
    }
    const secrets = scanSecrets(snippet.command).length;
    if (secrets > 0) {
      detail.issues.push("hardcodedSecret");
      detail.hardcodedSecretCount = secrets;
      report.snippetsWithHardcodedSecrets++;
    }
    if (detail.issues.length > 0) report.details.push(detail);
  }
  return report;
}

export type ExportOption = "all" | "exclude" | "redact";

export const REDACTED_VALUE = "[REDACTED]";

/** "all" keeps everything; "exclude" drops snippets with any issue; otherwise sensitive defaults are redacted. */
export function applyExportOption<T extends ExportableSnippet>(
  snippets: readonly T[],
  report: ExportSecurityReport,
  option: ExportOption | string,
): T[] {
  const flagged = new Set(report.details.map((detail) => detail.snippetId));
  if (option === "all") return [...snippets];
  if (option === "exclude") return snippets.filter((snippet) => !flagged.has(snippet.id));
  return snippets.map((snippet) => {
    if (!flagged.has(snippet.id) || !snippet.variables) return { ...snippet };
    return {
      ...snippet,
      variables: snippet.variables.map((variable) =>
        isSensitiveType(variable.type) && variable.defaultValue ? { ...variable, defaultValue: REDACTED_VALUE } : { ...variable },
      ),
    };
  });
}
