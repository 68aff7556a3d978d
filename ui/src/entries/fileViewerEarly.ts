// The file-viewer page's first work: a script of its own at the top of the page
// (tooling/earlyScript.ts), and the first import of the page's entry as well, so it runs once
// either way. Reads the file while the page's other scripts and texts still load (in a window
// made ahead of time, as soon as the page has its address).
import { askFirst } from "../app/firstContent";
import { whenAddressed } from "../app/pageAddress";
import { fileContentApi } from "../lib/api/library";
import { isDesktopShell } from "../lib/bridge";

// A Markdown file is first shown rendered: the editor's modules load once it is on screen, before
// the user is likely to ask for the editor.
const EDITOR_AFTER_CONTENT_MS = 500;

const loadEditor = () => void import("../features/files/CodeEditor").catch(() => {});

whenAddressed(() => {
  const file = new URLSearchParams(window.location.search).get("file");
  if (file && isDesktopShell()) {
    const text = fileContentApi.read(file);
    askFirst("file", file, () => text);
    // Any file but Markdown is shown in the editor at once.
    if (!file.toLowerCase().endsWith(".md")) loadEditor();
    else void text.catch(() => {}).finally(() => setTimeout(loadEditor, EDITOR_AFTER_CONTENT_MS));
  }
});
