// Paths of files dropped on the page from a file manager: the drop carries them as file: URLs.

/** The local paths of a drop's URL list (comments and other schemes skipped). */
export function pathsFromUriList(list: string): string[] {
  const paths: string[] = [];
  for (const line of list.split(/\r?\n/)) {
    const entry = line.trim();
    if (!entry || entry.startsWith("#")) continue;
    try {
      const url = new URL(entry);
      if (url.protocol === "file:") paths.push(decodeURIComponent(url.pathname));
    } catch {
      // not a URL
    }
  }
  return paths;
}

export function readDroppedPaths(data: DataTransfer | null): string[] {
  if (!data || !Array.from(data.types).includes("text/uri-list")) return [];
  return pathsFromUriList(data.getData("text/uri-list"));
}
