// The token colours of the code editor (file panel and file viewer). The editor's own default
// colours are made for a white page (dark blue, dark purple) and vanish on the dark theme, so each
// colour is a theme token of base.css (`--code-*`), held to a readable contrast in both themes.
import { HighlightStyle } from "@codemirror/language";
import { tags } from "@lezer/highlight";

export const codeHighlightStyle = HighlightStyle.define([
  { tag: tags.meta, color: "var(--code-meta)" },
  { tag: tags.link, color: "var(--code-link)", textDecoration: "underline" },
  { tag: tags.heading, color: "var(--code-heading)", fontWeight: "bold" },
  { tag: tags.emphasis, fontStyle: "italic" },
  { tag: tags.strong, fontWeight: "bold" },
  { tag: tags.strikethrough, textDecoration: "line-through" },
  { tag: tags.keyword, color: "var(--code-keyword)" },
  { tag: [tags.atom, tags.bool, tags.url, tags.contentSeparator, tags.labelName], color: "var(--code-atom)" },
  { tag: [tags.literal, tags.number, tags.inserted], color: "var(--code-atom)" },
  { tag: [tags.string, tags.special(tags.string)], color: "var(--code-string)" },
  { tag: tags.deleted, color: "var(--code-deleted)" },
  { tag: [tags.regexp, tags.escape], color: "var(--code-regexp)" },
  { tag: [tags.definition(tags.variableName), tags.function(tags.variableName)], color: "var(--code-definition)" },
  { tag: [tags.typeName, tags.namespace, tags.className], color: "var(--code-type)" },
  { tag: [tags.special(tags.variableName), tags.macroName], color: "var(--code-regexp)" },
  { tag: [tags.definition(tags.propertyName), tags.propertyName], color: "var(--code-property)" },
  { tag: tags.comment, color: "var(--code-comment)" },
  { tag: tags.invalid, color: "var(--code-invalid)" },
]);
