// The interface languages, the one a page starts in, and the scripts that hold their texts. Kept
// apart from the translation instance so that a page's first script can start loading the texts
// it will show without loading the translation library.
import { isDesktopShell } from "../bridge";

export const LANGUAGES = ["en", "zh-TW", "zh-CN", "ja", "ko", "es", "fr", "de"] as const;
export type LanguageCode = (typeof LANGUAGES)[number];

/** The stored language of a new installation (the settings row's default). */
export const DEFAULT_STORED_LANGUAGE: LanguageCode = "zh-TW";

/** The language lookups fall back to (i18next loads its texts with the first language's). */
export const FALLBACK_LANGUAGE: LanguageCode = "en";

export function isLanguageCode(tag: string): tag is LanguageCode {
  return (LANGUAGES as readonly string[]).includes(tag);
}

/** The language a page starts in, from the web view's language tag (before settings load). */
export function chooseInitialLanguage(tag: string | undefined): LanguageCode {
  if (tag && isLanguageCode(tag)) return tag;
  const primary = tag?.split("-")[0] ?? "";
  return isLanguageCode(primary) ? primary : "en";
}

// The stored language a page last switched to, kept in the pages' shared local storage: the next
// page (and the next start) begins in it instead of the web view's language, so its texts are
// the first ones loaded.
const LANGUAGE_HINT_KEY = "tessary.language";

/** The stored language a page last switched to, if any. */
export function languageHint(): LanguageCode | undefined {
  try {
    const hint = globalThis.localStorage?.getItem(LANGUAGE_HINT_KEY);
    return hint && isLanguageCode(hint) ? hint : undefined;
  } catch {
    return undefined; // storage refused: start from the web view's language
  }
}

export function keepLanguageHint(language: string): void {
  if (!isLanguageCode(language)) return;
  try {
    globalThis.localStorage?.setItem(LANGUAGE_HINT_KEY, language);
  } catch {
    // only a hint
  }
}

/**
 * The language a page starts in: the stored one last seen; in the desktop host before any was
 * seen (a new installation), the one a new installation stores; elsewhere the web view's.
 */
export function startLanguage(tag: string | undefined): LanguageCode {
  return languageHint() ?? (isDesktopShell() ? DEFAULT_STORED_LANGUAGE : chooseInitialLanguage(tag));
}

export type Texts = Record<string, unknown>;

// One script per language (texts/<language>.ts), holding its namespaces by file path.
const languageScripts = import.meta.glob<Record<string, Texts>>("./texts/*.ts", { import: "default" });

/** The texts of every namespace of `language` by file path; undefined for a language without any. */
export function loadLanguageTexts(language: string): Promise<Record<string, Texts>> | undefined {
  return languageScripts[`./texts/${language}.ts`]?.();
}

/**
 * Starts loading the texts a page shows first: its start language's and the fallback's, together
 * (i18next asks for them one after the other, and then finds them loaded or on their way). A
 * failure shows when the translation instance asks for them.
 */
export function preloadStartTexts(tag: string | undefined): LanguageCode {
  const first = startLanguage(tag);
  for (const language of new Set<string>([first, FALLBACK_LANGUAGE])) loadLanguageTexts(language)?.catch(() => {});
  return first;
}
