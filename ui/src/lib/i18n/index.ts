// The page's one translation instance: eight languages by eleven namespaces, compiled into the
// bundle. Lookup falls back from the current language to English and then to the key itself.
import i18n, { type Resource } from "i18next";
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

const files = import.meta.glob<Record<string, unknown>>("../../locales/*/*.json", {
  eager: true,
  import: "default",
});

/** All texts, by language and then namespace. */
export function buildResources(): Resource {
  const resources: Resource = {};
  for (const [path, texts] of Object.entries(files)) {
    const match = /locales\/([^/]+)\/([^/]+)\.json$/.exec(path);
    if (!match) continue;
    const [, language, namespace] = match as unknown as [string, string, string];
    resources[language] ??= {};
    resources[language][namespace] = texts;
  }
  return resources;
}

void i18n.use(initReactI18next).init({
  resources: buildResources(),
  lng: chooseInitialLanguage(typeof navigator === "undefined" ? undefined : navigator.language),
  fallbackLng: "en",
  load: "currentOnly",
  ns: [...NAMESPACES],
  defaultNS: "common",
  interpolation: { escapeValue: false },
  returnNull: false,
  saveMissing: true,
  missingKeyHandler: () => {},
  initAsync: false,
  react: { useSuspense: false },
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
