// Files dropped on the window from another program: the page's own drop does not show their
// paths, so the host takes them from the drag and sends them to the window as an event.

/** The event the host sends a window when files from another program are dropped on it. */
export const FILE_DROP_EVENT = "window-file-drop";

/** The paths of a file-drop event's payload ({ paths: [...] }); anything else gives none. */
export function droppedPaths(payload: unknown): string[] {
  if (payload === null || typeof payload !== "object") return [];
  const paths = (payload as { paths?: unknown }).paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p !== "") : [];
}

/** Whether a drop comes from another program (files, links), which the host reports instead. */
export function isOutsideDrop(data: DataTransfer | null): boolean {
  if (!data) return false;
  const types = Array.from(data.types);
  return types.includes("Files") || types.includes("text/uri-list");
}
