// The languages an AI answer can be written in, and the explanation language kept in local
// storage (the settings store copies the AI response language into it; the palette's action
// panel changes it too).
export interface AiLanguage {
  value: string;
  label: string;
  nativeLabel: string;
}

export const AI_LANGUAGES: readonly AiLanguage[] = [
  { value: "en", label: "English", nativeLabel: "English" },
  { value: "zh-TW", label: "Traditional Chinese", nativeLabel: "繁體中文" },
  { value: "zh-CN", label: "Simplified Chinese", nativeLabel: "简体中文" },
  { value: "ja", label: "Japanese", nativeLabel: "日本語" },
  { value: "ko", label: "Korean", nativeLabel: "한국어" },
  { value: "es", label: "Spanish", nativeLabel: "Español" },
  { value: "fr", label: "French", nativeLabel: "Français" },
  { value: "de", label: "German", nativeLabel: "Deutsch" },
];

export const EXPLAIN_LANGUAGE_KEY = "tessary_ai_explain_language";

/** The native label the prompts name as the answer language; "English" for an unknown value. */
export function languageLabel(value: string): string {
  return AI_LANGUAGES.find((language) => language.value === value)?.nativeLabel ?? "English";
}

export function getExplainLanguage(): string {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(EXPLAIN_LANGUAGE_KEY);
  } catch {
    stored = null;
  }
  return AI_LANGUAGES.some((language) => language.value === stored) ? (stored as string) : "en";
}

export function setExplainLanguage(value: string): void {
  try {
    localStorage.setItem(EXPLAIN_LANGUAGE_KEY, value);
  } catch (error) {
    console.error("Failed to store the explanation language:", error);
  }
}
