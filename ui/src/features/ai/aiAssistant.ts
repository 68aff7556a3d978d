// The three AI actions on shell commands (generate, explain, optimise): each is one chat request
// through the core's byok_chat with a fixed system prompt, and a parse of the answer with a
// fallback for replies that are not JSON. Failures come back as text, never as a throw.
import { byokApi } from "../../lib/api";
import i18n from "../../lib/i18n";
import { useSettingsStore } from "../settings/settingsStore";

export const AI_TEMPERATURE = 0.3;

export const GENERATE_SYSTEM_PROMPT = [
  "You are a CLI command expert. Generate shell commands based on user descriptions.",
  "",
  "Rules:",
  "1. Return ONLY the command, no explanations",
  "2. Use common Unix/Linux commands",
  "3. Prefer portable POSIX-compliant commands when possible",
  "4. For macOS-specific tasks, use appropriate tools",
  "5. Always prioritize safety - never suggest destructive commands without clear intent",
  "6. If the request is ambiguous, generate the safest reasonable interpretation",
  "",
  "Output format: Just the command, nothing else.",
].join("\n");

export const EXPLAIN_SYSTEM_PROMPT = [
  "You are a CLI command expert. Explain what a given shell command does.",
  "",
  "Rules:",
  "1. Break down each part of the command",
  "2. Explain flags and options",
  "3. Describe what the command will do",
  "4. Mention any potential risks or side effects",
  "5. Be concise but thorough",
  '6. IMPORTANT: The user will specify their preferred language. You MUST write the "explanation" and all "meaning" values in that language. The "part" values should remain as the original command syntax.',
  "",
  "Output format (JSON only, no markdown):",
  "{",
  '  "explanation": "A brief overall explanation - IN USER\'S SPECIFIED LANGUAGE",',
  '  "breakdown": [',
  '    {"part": "command part (original syntax)", "meaning": "what this part does - IN USER\'S SPECIFIED LANGUAGE"}',
  "  ]",
  "}",
].join("\n");

export const OPTIMIZE_SYSTEM_PROMPT = [
  "You are a CLI command expert. Optimize the given shell command.",
  "",
  "Rules:",
  "1. Make it more efficient if possible",
  "2. Use more appropriate tools if available",
  "3. Simplify complex command chains",
  "4. Preserve the original functionality",
  "5. Explain what changes were made and why",
  '6. IMPORTANT: The user will specify their preferred language. You MUST write the "changes" array items and "explanation" text in that language. The "optimizedCommand" should remain as valid shell syntax.',
  "",
  "Output format (JSON only, no markdown):",
  "{",
  '  "optimizedCommand": "the optimized command (always in shell syntax)",',
  '  "changes": ["list of changes made - IN USER\'S SPECIFIED LANGUAGE"],',
  '  "explanation": "why these changes improve the command - IN USER\'S SPECIFIED LANGUAGE"',
  "}",
].join("\n");

export function generateUserMessage(description: string, language: string): string {
  return [
    `Generate a command for: ${description}`,
    "",
    "IMPORTANT:",
    '1. Return a JSON object with "command" and "explanation" fields',
    `2. The "explanation" must be written in ${language}`,
    '3. The "command" should be valid shell syntax',
    "",
    "Output format (JSON only, no markdown):",
    "{",
    '  "command": "the generated command",',
    `  "explanation": "brief explanation of what the command does - IN ${language}"`,
    "}",
  ].join("\n");
}

export function explainUserMessage(command: string, language: string): string {
  return [
    `Explain this command: ${command}`,
    "",
    `IMPORTANT: Respond in ${language}. The "explanation" and all "meaning" values in the breakdown must be written in ${language}.`,
  ].join("\n");
}

export function optimizeUserMessage(command: string, language: string): string {
  return [
    `Optimize this command: ${command}`,
    "",
    `IMPORTANT: Respond in ${language}. The "changes" array and "explanation" must be written in ${language}.`,
  ].join("\n");
}

export interface GenerateResult {
  command: string;
  explanation: string;
}

export interface ExplainResult {
  explanation: string;
  breakdown: { part: string; meaning: string }[];
}

export interface OptimizeResult {
  optimizedCommand: string;
  changes: string[];
  explanation: string;
}

export interface AiResponse<T> {
  data: T | null;
  error: string | null;
}

const ERROR_KEYS: Record<string, string> = {
  NO_API_KEY: "errors.ai.noApiKey",
  INVALID_API_KEY: "errors.ai.invalidApiKey",
  RATE_LIMITED: "errors.ai.rateLimited",
};

/** The user's words for the core's error codes; any other text unchanged. */
export function mapAiError(text: string): string {
  const key = ERROR_KEYS[text];
  return key ? i18n.t(key, { ns: "common" }) : text;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** One chat request with the configured provider and model. */
export async function aiChat(
  system: string,
  message: string,
  temperature: number,
): Promise<{ content: string; error: string | null }> {
  const { aiProvider, aiModel } = useSettingsStore.getState().settings;
  try {
    const content = await byokApi.chat({
      provider: aiProvider || "anthropic",
      ...(aiModel ? { model: aiModel } : {}),
      system,
      messages: [{ role: "user", content: message }],
      temperature,
    });
    return { content: typeof content === "string" ? content : "", error: null };
  } catch (error) {
    return { content: "", error: mapAiError(errorText(error)) };
  }
}

/** "Don't show this again" ticked in the data disclosure: the setting is stored, a failure only logged. */
export function rememberDisclosureChoice(dontShowAgain: boolean): void {
  if (!dontShowAgain) return;
  useSettingsStore
    .getState()
    .updateSettings({ aiShowDataDisclosure: false })
    .catch((error: unknown) => console.error("Failed to update aiShowDataDisclosure setting:", error));
}

/** The reply's JSON object, or null when the reply is not a JSON object. */
function parseObject(reply: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(reply);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export async function generateCommand(input: { description: string; language?: string }): Promise<AiResponse<GenerateResult>> {
  const language = input.language || "English";
  const reply = await aiChat(GENERATE_SYSTEM_PROMPT, generateUserMessage(input.description, language), AI_TEMPERATURE);
  if (reply.error !== null) return { data: null, error: reply.error };
  const parsed = parseObject(reply.content);
  if (parsed) return { data: parsed as unknown as GenerateResult, error: null };
  return { data: { command: reply.content.trim(), explanation: input.description }, error: null };
}

export async function explainCommand(input: { command: string; language?: string }): Promise<AiResponse<ExplainResult>> {
  const language = input.language || "English";
  const reply = await aiChat(EXPLAIN_SYSTEM_PROMPT, explainUserMessage(input.command, language), AI_TEMPERATURE);
  if (reply.error !== null) return { data: null, error: reply.error };
  const parsed = parseObject(reply.content);
  if (parsed) return { data: parsed as unknown as ExplainResult, error: null };
  return { data: { explanation: reply.content, breakdown: [] }, error: null };
}

export async function optimizeCommand(input: { command: string; language?: string }): Promise<AiResponse<OptimizeResult>> {
  const language = input.language || "English";
  const reply = await aiChat(OPTIMIZE_SYSTEM_PROMPT, optimizeUserMessage(input.command, language), AI_TEMPERATURE);
  if (reply.error !== null) return { data: null, error: reply.error };
  const parsed = parseObject(reply.content);
  if (parsed) return { data: parsed as unknown as OptimizeResult, error: null };
  return {
    data: { optimizedCommand: reply.content.trim(), changes: ["Unable to parse detailed changes"], explanation: "Command optimized" },
    error: null,
  };
}
