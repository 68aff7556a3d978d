// Which window a page address belongs to, by its exact path before any routing. Kept apart from
// the window pages themselves so that the main page's first module can tell which window it is
// in without loading any of them.
export type WindowPageKind = "palette" | "toast" | "diff" | "file-viewer";

const WINDOW_PAGES: Record<string, WindowPageKind> = {
  "/palette": "palette",
  "/toast": "toast",
  "/diff": "diff",
  "/file-viewer": "file-viewer",
};

/** A page path with any ".html" ending and a trailing "/index" taken off ("/palette.html" is "/palette"). */
export function normalisePagePath(pathname: string): string {
  const withoutHtml = pathname.replace(/\.html$/, "");
  const withoutIndex = withoutHtml.replace(/\/index$/, "/");
  return withoutIndex === "" ? "/" : withoutIndex;
}

export function windowPageForPath(pathname: string): WindowPageKind | null {
  return WINDOW_PAGES[normalisePagePath(pathname)] ?? null;
}

