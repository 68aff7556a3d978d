// The page's one translation instance: eight languages by eleven namespaces. Each language is a
// script of its own, loaded when a page first shows it (and English, the fallback), so a page
// parses only the texts it shows. Lookup falls back from the current language to English and
// then to the key itself.
import i18n, { type BackendModule, type Resource } from "i18next";
import { initReactI18next } from "react-i18next";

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

// The page's modules run once the first language's texts are in: no view renders raw keys.
await i18n
  .use(embeddedTexts)
  .use(initReactI18next)
  .init({
    lng: chooseInitialLanguage(typeof navigator === "undefined" ? undefined : navigator.language),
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

// The document's language follows the interface (screen readers, hyphenation, CJK font choice).
i18n.on("languageChanged", (language: string) => {
  if (typeof document !== "undefined") document.documentElement.lang = language;
});
if (typeof document !== "undefined") document.documentElement.lang = i18n.language;

/** Switches every view of this page to `language` (the stored setting). */
export function switchLanguage(language: string): void {
  if (!language || i18n.language === language) return;
  void i18n.changeLanguage(language).catch((error: unknown) => {
    console.error("Failed to change language:", error);
  });
}

export default i18n;
