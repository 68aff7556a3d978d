// A file viewer made ahead of time draws a Markdown file a few times while it waits for its call,
// out of the document: a page's first Markdown runs the parser's and the views' code cold (in the
// script engine's interpreter), and the call's file would wait for that. Nothing of it reaches the
// page, and it stops as soon as the page has its address.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { waitsForAddress } from "../../app/pageAddress";
import { FileTabContent } from "./FileTabView";
import type { FileTab } from "./fileTabStore";

const REHEARSALS = 3;
const BETWEEN_MS = 100;

/** Headings, paragraphs, emphasis, code, links, lists, a table, a fenced block and a quote. */
export function rehearsalText(items = 120): string {
  const list = Array.from({ length: items }, (_, n) => `- item ${n} with *some* **text**, \`code\` and [a link](https://example.com/${n})`);
  return [
    "# Notes",
    "",
    "A paragraph of text\nwith a line break.",
    "",
    "## List",
    "",
    ...list,
    "",
    "1. first\n2. second\n   - nested",
    "",
    "| name | value |\n| --- | --- |\n| one | 1 |\n| two | 2 |",
    "",
    "```ts\nconst answer = 42;\n```",
    "",
    "> A quote.",
    "",
    "- [x] done\n- [ ] to do",
    "",
  ].join("\n");
}

function rehearsalTab(content: string): FileTab {
  return {
    id: "rehearsal",
    filePath: "/rehearsal.md",
    fileName: "rehearsal.md",
    content,
    originalContent: content,
    isDirty: false,
    isLoading: false,
    viewMode: "preview",
    scrollTop: 0,
    zoomLevel: 1,
    hasExternalChange: false,
  };
}

/** Draws the rehearsal text in a detached element now, and again a few times while the page waits. */
export function rehearseFileView(): void {
  const tab = rehearsalTab(rehearsalText());
  let left = REHEARSALS;
  const once = () => {
    if (!waitsForAddress()) return;
    const root = createRoot(document.createElement("div"));
    flushSync(() => root.render(<FileTabContent tab={tab} toc={[]} onToc={() => {}} tocOpen={false} />));
    root.unmount();
    if (--left > 0) setTimeout(once, BETWEEN_MS);
  };
  setTimeout(once, BETWEEN_MS);
}
