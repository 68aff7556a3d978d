// What the Markdown view decides without rendering: heading anchors, the table of contents, and
// which link and image addresses it lets through.

export interface TocEntry {
  id: string;
  level: number;
  text: string;
}

/** A heading's anchor: lower case, only letters, digits, "_", white space and "-" kept, spaces as "-". */
export function headingAnchor(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}_\s-]/gu, "")
    .replace(/\s+/g, "-")
    .replace(/-+/g, "-")
    .trim();
}

/** One entry per raw line that starts with one to four "#", white space and more text. */
export function tocEntries(content: string): TocEntry[] {
  const entries: TocEntry[] = [];
  for (const line of content.split(/\r?\n/)) {
    const match = /^(#{1,4})\s+(\S.*)$/.exec(line);
    if (!match) continue;
    const text = match[2]!.replace(/[*_`[\]]/g, "").trim();
    entries.push({ id: headingAnchor(text), level: match[1]!.length, text });
  }
  return entries;
}

const LINK_PROTOCOLS = new Set(["http:", "https:", "mailto:"]);

/** The address when a link may open it (http, https or mailto), else null. */
export function openableLink(href: string | null | undefined): string | null {
  if (!href) return null;
  try {
    const url = new URL(href);
    return LINK_PROTOCOLS.has(url.protocol) ? href : null;
  } catch {
    return null;
  }
}

/** Whether an image may load: a data address of an image, or an address of the page's own origin. */
export function loadableImage(src: string | null | undefined, base: string): boolean {
  if (!src) return false;
  if (/^data:image\//i.test(src.trim())) return true;
  try {
    const page = new URL(base);
    const url = new URL(src, base);
    return url.protocol === page.protocol && url.host === page.host && url.protocol !== "data:";
  } catch {
    return false;
  }
}
