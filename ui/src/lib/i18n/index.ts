// The page's one translation instance: eight languages by eleven namespaces. Each language is a
// script of its own, loaded when a page first shows it (and English, the fallback), so a page
// parses only the texts it shows. Lookup falls back from the current language to English and
// then to the key itself.
import i18n, { type BackendModule, type Resource } from "i18next";
import { initReactI18next } from "react-i18next";
import { isDesktopShell } from "../bridge";
import { markStartup } from "../startupMarks";

export const LANGUAGES = ["en", "zh-TW", "zh-CN", "ja", "ko", "es", "fr", "de"] as const;
export type LanguageCode = (typeof LANGUAGES)[number];

/** Each language's name in its own language, for language pickers. */
export const NATIVE_LANGUAGE_NAMES: Record<LanguageCode, string> = {
  en: "English",
  "zh-TW": "繁體中文",
  "zh-CN": "简体中文",
  ja: "日本語",
  ko: "한국어",
  es: "Español",
  fr: "Français",
  de: "Deutsch",
};

export const NAMESPACES = [
  "common",
  "sidebar",
  "topbar",
  "settings",
  "palette",
  "onboarding",
  "auth",
  "ai",
  "library",
  "terminal",
  "scheduler",
] as const;
export type Namespace = (typeof NAMESPACES)[number];

/** The stored language of a new installation (the settings row's default). */
export const DEFAULT_STORED_LANGUAGE: LanguageCode = "zh-TW";

function isLanguageCode(tag: string): tag is LanguageCode {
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

function keepLanguageHint(language: string): void {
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

type Texts = Record<string, unknown>;

// One script per language (texts/<language>.ts), holding its namespaces by file path.
const languageScripts = import.meta.glob<Record<string, Texts>>("./texts/*.ts", { import: "default" });

async function textsOf(language: string, namespace: string): Promise<Texts | undefined> {
  const load = languageScripts[`./texts/${language}.ts`];
  if (!load) return undefined;
  const files = await load();
  return files[`../../../locales/${language}/${namespace}.json`];
}

/** Texts of the given languages (all eight when none are named), by language and then namespace. */
export async function loadResources(languages: readonly string[] = LANGUAGES): Promise<Resource> {
  const resources: Resource = {};
  for (const language of languages) {
    for (const namespace of NAMESPACES) {
      const texts = await textsOf(language, namespace);
      if (!texts) continue;
      resources[language] ??= {};
      resources[language][namespace] = texts;
    }
  }
  return resources;
}

// Hands i18next the texts of a language when it first needs them.
const embeddedTexts: BackendModule = {
  type: "backend",
  init() {},
  read(language, namespace, callback) {
    textsOf(language, namespace).then(
      // A language or namespace without texts: lookups fall back.
      (texts) => callback(null, texts ?? {}),
      (error: unknown) => callback(error instanceof Error ? error : new Error(String(error)), false),
    );
  },
};

const firstLanguage = startLanguage(typeof navigator === "undefined" ? undefined : navigator.language);

// The first language's script and English's (the fallback, which i18next loads too) start loading
// together here; i18next asks for them one after the other, and then finds them loaded or on
// their way.
for (const language of new Set([firstLanguage, "en"])) {
  languageScripts[`./texts/${language}.ts`]?.().catch(() => {}); // a failure shows when i18next asks
}

// The page's modules run once the first language's texts are in: no view renders raw keys.
await i18n
  .use(embeddedTexts)
  .use(initReactI18next)
  .init({
    lng: firstLanguage,
    fallbackLng: "en",
    load: "currentOnly",
    ns: [...NAMESPACES],
    defaultNS: "common",
    interpolation: { escapeValue: false },
    returnNull: false,
    saveMissing: true,
    missingKeyHandler: () => {},
    react: { useSuspense: false },
  })
  .catch((error: unknown) => {
    console.error("Failed to load the interface texts:", error);
  });
markStartup("texts-loaded");

// The document's language follows the interface (screen readers, hyphenation, CJK font choice).
i18n.on("languageChanged", (language: string) => {
  if (typeof document !== "undefined") document.documentElement.lang = language;
});
if (typeof document !== "undefined") document.documentElement.lang = i18n.language;

// The switch on its way, if any: a second call for the same language waits for the same texts.
let pendingSwitch: { language: string; done: Promise<void> } | null = null;

/**
 * Switches every view of this page to `language` (the stored setting). The promise settles once
 * its texts are in (or their load failed, which is logged): it never rejects.
 */
export function switchLanguage(language: string): Promise<void> {
  if (!language) return Promise.resolve();
  keepLanguageHint(language);
  if (pendingSwitch?.language === language) return pendingSwitch.done;
  if (!pendingSwitch && i18n.language === language) return Promise.resolve();
  const done: Promise<void> = i18n
    .changeLanguage(language)
    .then(
      () => markStartup("language-switched"),
      (error: unknown) => {
        console.error("Failed to change language:", error);
      },
    )
    .finally(() => {
      if (pendingSwitch?.done === done) pendingSwitch = null;
    });
  pendingSwitch = { language, done };
  return done;
}

export default i18n;
