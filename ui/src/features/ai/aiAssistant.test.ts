import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { DEFAULT_SETTINGS } from "../settings/defaults";
import { useSettingsStore } from "../settings/settingsStore";
import {
  EXPLAIN_SYSTEM_PROMPT,
  GENERATE_SYSTEM_PROMPT,
  OPTIMIZE_SYSTEM_PROMPT,
  explainCommand,
  generateCommand,
  mapAiError,
  optimizeCommand,
} from "./aiAssistant";
import { EXPLAIN_LANGUAGE_KEY, getExplainLanguage, languageLabel, setExplainLanguage } from "./aiLanguages";

let host: FakeHost;

function chats() {
  return host.posted.filter((message) => message.cmd === "byok_chat").map((message) => message.args);
}

beforeEach(async () => {
  await i18n.changeLanguage("en");
  host = installFakeHost(null);
  useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS }, loaded: true });
});

afterEach(() => host.uninstall());

describe("requests", () => {
  it("generate sends the fixed prompt, the configured provider and model, and temperature 0.3 without a token limit", async () => {
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, aiProvider: "openai", aiModel: "gpt-4.1" } });
    host.answer("byok_chat", '{"command":"ls","explanation":"lists"}');
    const answer = await generateCommand({ description: "list files", language: "Deutsch" });
    expect(answer).toEqual({ data: { command: "ls", explanation: "lists" }, error: null });
    expect(chats()).toEqual([
      {
        provider: "openai",
        model: "gpt-4.1",
        system: GENERATE_SYSTEM_PROMPT,
        messages: [
          {
            role: "user",
            content:
              "Generate a command for: list files\n\nIMPORTANT:\n" +
              '1. Return a JSON object with "command" and "explanation" fields\n' +
              '2. The "explanation" must be written in Deutsch\n' +
              '3. The "command" should be valid shell syntax\n\n' +
              "Output format (JSON only, no markdown):\n{\n" +
              '  "command": "the generated command",\n' +
              '  "explanation": "brief explanation of what the command does - IN Deutsch"\n}',
          },
        ],
        temperature: 0.3,
      },
    ]);
  });

  it("an empty provider means anthropic, an empty model is left out, a missing language is English", async () => {
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, aiProvider: "", aiModel: "" } });
    host.answer("byok_chat", "{}");
    await optimizeCommand({ command: "cat f | grep x" });
    const [chat] = chats();
    expect(chat).toEqual({
      provider: "anthropic",
      system: OPTIMIZE_SYSTEM_PROMPT,
      messages: [
        {
          role: "user",
          content:
            'Optimize this command: cat f | grep x\n\nIMPORTANT: Respond in English. The "changes" array and "explanation" must be written in English.',
        },
      ],
      temperature: 0.3,
    });
  });

  it("the system prompts keep their fixed first lines and output formats", () => {
    expect(GENERATE_SYSTEM_PROMPT.split("\n")).toHaveLength(11);
    expect(GENERATE_SYSTEM_PROMPT.endsWith("\n\nOutput format: Just the command, nothing else.")).toBe(true);
    expect(EXPLAIN_SYSTEM_PROMPT).toContain(
      '    {"part": "command part (original syntax)", "meaning": "what this part does - IN USER\'S SPECIFIED LANGUAGE"}\n  ]\n}',
    );
    expect(OPTIMIZE_SYSTEM_PROMPT.startsWith("You are a CLI command expert. Optimize the given shell command.\n\nRules:\n1. ")).toBe(true);
  });
});

describe("replies that are not JSON", () => {
  const fenced = '```json\n{"command":"du -sh"}\n```';

  it.each([
    ["generate", () => generateCommand({ description: "sizes", language: "English" }), { command: fenced, explanation: "sizes" }],
    ["explain", () => explainCommand({ command: "du -sh" }), { explanation: `  ${fenced}  `, breakdown: [] }],
    [
      "optimize",
      () => optimizeCommand({ command: "du -sh" }),
      { optimizedCommand: fenced, changes: ["Unable to parse detailed changes"], explanation: "Command optimized" },
    ],
  ])("%s falls back to the reply itself", async (_name, request, expected) => {
    host.answer("byok_chat", `  ${fenced}  `);
    expect(await request()).toEqual({ data: expected, error: null });
  });

  it("a JSON value that is not an object is a fallback too", async () => {
    host.answer("byok_chat", '"ls"');
    expect((await generateCommand({ description: "d" })).data).toEqual({ command: '"ls"', explanation: "d" });
  });
});

describe("errors", () => {
  it.each([
    ["NO_API_KEY", "No API key configured. Add one in Settings → AI to use AI features."],
    ["INVALID_API_KEY", "Invalid API key. Check your key in Settings → AI."],
    ["RATE_LIMITED", "Rate limited by the provider. Please try again in a moment."],
    ["API error (500): boom", "API error (500): boom"],
    ["no_api_key", "no_api_key"],
  ])("mapAiError(%j)", (code, text) => {
    expect(mapAiError(code)).toBe(text);
  });

  it("a failed chat comes back as the mapped text with no data", async () => {
    host.fail("byok_chat", "INVALID_API_KEY");
    expect(await explainCommand({ command: "ls" })).toEqual({
      data: null,
      error: "Invalid API key. Check your key in Settings → AI.",
    });
  });

  it("the texts follow the interface language", async () => {
    await i18n.changeLanguage("de");
    expect(mapAiError("RATE_LIMITED")).toBe("Der Anbieter begrenzt die Anfragen. Bitte versuchen Sie es gleich noch einmal.");
  });
});

describe("explanation language", () => {
  it.each([
    [null, "en"],
    ["ja", "ja"],
    ["zh-TW", "zh-TW"],
    ["jp", "en"],
    ["EN", "en"],
    ["", "en"],
  ])("stored %j reads as %j", (stored, expected) => {
    if (stored === null) localStorage.removeItem(EXPLAIN_LANGUAGE_KEY);
    else localStorage.setItem(EXPLAIN_LANGUAGE_KEY, stored);
    expect(getExplainLanguage()).toBe(expected);
  });

  it("labels are native names, English for anything else", () => {
    expect(["en", "zh-TW", "zh-CN", "ja", "ko", "es", "fr", "de", "xx"].map(languageLabel)).toEqual([
      "English",
      "繁體中文",
      "简体中文",
      "日本語",
      "한국어",
      "Español",
      "Français",
      "Deutsch",
      "English",
    ]);
  });

  it("loading or updating settings copies the AI response language into it", async () => {
    setExplainLanguage("en");
    host.answer("get_settings", { ...DEFAULT_SETTINGS, aiLanguage: "fr" });
    await useSettingsStore.getState().loadSettings();
    expect(getExplainLanguage()).toBe("fr");
    host.answer("update_settings", { ...DEFAULT_SETTINGS, aiLanguage: "ko" });
    await useSettingsStore.getState().updateSettings({ aiLanguage: "ko" });
    expect(getExplainLanguage()).toBe("ko");
  });
});
