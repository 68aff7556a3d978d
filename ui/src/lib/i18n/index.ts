// The page's one translation instance: eight languages by eleven namespaces. Each language is a
// script of its own, loaded when a page first shows it (and English, the fallback), so a page
// parses only the texts it shows. Lookup falls back from the current language to English and
// then to the key itself.
import i18n, { type BackendModule, type Resource } from "i18next";
import { initReactI18next } from "react-i18next";
import { markStartup } from "../startupMarks";
import {
  FALLBACK_LANGUAGE,
  keepLanguageHint,
  LANGUAGES,
  loadLanguageTexts,
  preloadStartTexts,
  type LanguageCode,
  type Texts,
} from "./languages";

export {
  chooseInitialLanguage,
  DEFAULT_STORED_LANGUAGE,
  LANGUAGES,
  languageHint,
  startLanguage,
  type LanguageCode,
} from "./languages";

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

async function textsOf(language: string, namespace: string): Promise<Texts | undefined> {
  const files = await loadLanguageTexts(language);
  return files?.[`../../../locales/${language}/${namespace}.json`];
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

// The first language's texts and the fallback's, usually on their way already: the main page's
// first script asks for them too.
const firstLanguage = preloadStartTexts(typeof navigator === "undefined" ? undefined : navigator.language);

// The page's modules run once the first language's texts are in: no view renders raw keys.
await i18n
  .use(embeddedTexts)
  .use(initReactI18next)
  .init({
    lng: firstLanguage,
    fallbackLng: FALLBACK_LANGUAGE,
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
