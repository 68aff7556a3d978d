// Every language must carry every text of every namespace, with the same placeholders and both
// plural forms, so that no view ever shows an English leftover or a raw key by accident.
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import i18n, {
  chooseInitialLanguage,
  DEFAULT_STORED_LANGUAGE,
  LANGUAGES,
  loadResources,
  NAMESPACES,
  startLanguage,
  switchLanguage,
} from "./index";

// Keys that exist only in some languages on purpose: a missing one falls back to English.
const ONLY_IN: Record<string, readonly string[]> = {};

type Texts = Record<string, unknown>;

function flatten(texts: Texts, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(texts)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (value !== null && typeof value === "object") {
      for (const [k, v] of flatten(value as Texts, path)) out.set(k, v);
    } else {
      out.set(path, String(value));
    }
  }
  return out;
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*([\w.]+)[^}]*\}\}/g)].map((m) => m[1]!).sort();
}

const resources = await loadResources();
const textsOf = (language: string, namespace: string) =>
  flatten((resources[language]?.[namespace] ?? {}) as Texts);

const allKeys = (namespace: string) => {
  const keys = new Set<string>();
  for (const language of LANGUAGES) for (const key of textsOf(language, namespace).keys()) keys.add(key);
  return [...keys];
};

describe("translation parity", () => {
  it("has all eleven namespaces in all eight languages", () => {
    for (const language of LANGUAGES) {
      expect(Object.keys(resources[language] ?? {}).sort()).toEqual([...NAMESPACES].sort());
    }
  });

  const cases = LANGUAGES.flatMap((language) => NAMESPACES.map((namespace) => [language, namespace] as const));

  it.each(cases)("%s %s has every key, with English's placeholders", (language, namespace) => {
    const english = textsOf("en", namespace);
    const texts = textsOf(language, namespace);
    for (const key of allKeys(namespace)) {
      const scoped = ONLY_IN[`${namespace}:${key}`];
      if (scoped && !scoped.includes(language)) continue;
      expect(texts.has(key), `${language} ${namespace}:${key} is missing`).toBe(true);
      expect(texts.get(key)!.trim(), `${language} ${namespace}:${key} is empty`).not.toBe("");
      const reference = english.get(key) ?? texts.get(key)!;
      expect(placeholders(texts.get(key)!), `${language} ${namespace}:${key}`).toEqual(placeholders(reference));
    }
  });

  it.each(cases)("%s %s has both plural forms of every counted text", (language, namespace) => {
    const keys = [...textsOf(language, namespace).keys()];
    for (const key of keys.filter((k) => /_(one|other)$/.test(k))) {
      const base = key.replace(/_(one|other)$/, "");
      expect(keys, `${language} ${namespace}:${base}`).toContain(`${base}_one`);
      expect(keys, `${language} ${namespace}:${base}`).toContain(`${base}_other`);
      expect(placeholders(textsOf(language, namespace).get(key)!)).toContain("count");
    }
  });
});

describe("choosing the first language", () => {
  it.each([
    ["zh-TW", "zh-TW"],
    ["zh-CN", "zh-CN"],
    ["ja-JP", "ja"],
    ["fr-CA", "fr"],
    ["de", "de"],
    ["en-US", "en"],
    ["zh", "en"],
    ["zh-HK", "en"],
    ["pt-BR", "en"],
    [undefined, "en"],
  ])("a web view language of %s starts in %s", (tag, expected) => {
    expect(chooseInitialLanguage(tag)).toBe(expected);
  });
});

describe("loading a language's texts", () => {
  it("holds only the first language's texts until the page switches to another", async () => {
    expect(i18n.language).toBe("en");
    expect(LANGUAGES.filter((language) => i18n.hasResourceBundle(language, "common"))).toEqual(["en"]);
    await i18n.changeLanguage("ko");
    try {
      for (const namespace of NAMESPACES) expect(i18n.hasResourceBundle("ko", namespace), namespace).toBe(true);
      expect(i18n.t("actions.save")).toBe(i18n.getResource("ko", "common", "actions.save"));
      expect(i18n.t("actions.save")).not.toBe(i18n.getResource("en", "common", "actions.save"));
      expect(i18n.hasResourceBundle("ja", "common")).toBe(false);
    } finally {
      await i18n.changeLanguage("en");
    }
  });
});

describe("starting in the stored language", () => {
  afterEach(async () => {
    await switchLanguage("en");
    localStorage.clear();
  });

  it("starts the next page in the language the last switch named, else in a new installation's", async () => {
    expect(startLanguage("fr-FR")).toBe("fr"); // outside the desktop host: the web view's
    window.webkit = { messageHandlers: { tessary: { postMessage: () => Promise.resolve({ ok: true, value: null }) } } };
    expect(startLanguage("fr-FR")).toBe(DEFAULT_STORED_LANGUAGE);
    await switchLanguage("de");
    expect(startLanguage("fr-FR")).toBe("de");
    localStorage.setItem("tessary.language", "xx");
    expect(startLanguage("fr-FR")).toBe(DEFAULT_STORED_LANGUAGE);
  });

  it("settles a switch once its texts are in, one load for two calls", async () => {
    const first = switchLanguage("ja");
    expect(switchLanguage("ja")).toBe(first);
    await first;
    expect(i18n.language).toBe("ja");
    for (const namespace of NAMESPACES) expect(i18n.hasResourceBundle("ja", namespace), namespace).toBe(true);
  });

  it("ends in the language named last, even the current one while another is on its way", async () => {
    expect(i18n.language).toBe("en");
    const away = switchLanguage("fr");
    await switchLanguage("en");
    await away;
    expect(i18n.language).toBe("en");
  });
});

describe("lookup", () => {
  beforeAll(() => i18n.loadLanguages([...LANGUAGES]));

  it("renders _one for 1 and _other for 0 and 2 in English", () => {
    const t = i18n.getFixedT("en", "common");
    expect(t("time.minutesAgo", { count: 1 })).toBe("1 minute ago");
    expect(t("time.minutesAgo", { count: 0 })).toBe("0 minutes ago");
    expect(t("items.snippet", { count: 2 })).toBe("2 snippets");
  });

  it("follows each language's plural rules", () => {
    expect(i18n.getFixedT("fr", "common")("items.folder", { count: 0 })).toBe("0 dossier");
    expect(i18n.getFixedT("de", "common")("time.daysAgo", { count: 3 })).toBe("vor 3 Tagen");
    expect(i18n.getFixedT("ja", "common")("time.hoursAgo", { count: 1 })).toBe("1 時間前");
  });

  it("falls back to English and then to the key", () => {
    const original = i18n.getResourceBundle("en", "scheduler") as Record<string, unknown>;
    i18n.addResource("en", "scheduler", "probe.englishOnly", "Save output");
    try {
      expect(i18n.getFixedT("de", "scheduler")("probe.englishOnly")).toBe("Save output");
      expect(i18n.getFixedT("de", "common")("no.such.key")).toBe("no.such.key");
    } finally {
      i18n.removeResourceBundle("en", "scheduler");
      i18n.addResourceBundle("en", "scheduler", original);
    }
  });

  it("inserts values without escaping them", () => {
    i18n.addResource("en", "common", "test.raw", "run {{command}}");
    expect(i18n.getFixedT("en", "common")("test.raw", { command: "a && b <c>" })).toBe("run a && b <c>");
  });

  it("reads a key of another namespace written with its prefix", () => {
    expect(i18n.getFixedT("es", "settings")("common:actions.save")).toBe("Guardar");
  });
});
