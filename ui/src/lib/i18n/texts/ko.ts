// The ko texts of every namespace, one script loaded when a page first shows the language.
export default import.meta.glob<Record<string, unknown>>("../../../locales/ko/*.json", { eager: true, import: "default" });
