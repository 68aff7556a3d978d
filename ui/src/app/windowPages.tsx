// The windows other than the main window, chosen by the exact path of the page address before any
// routing. Every window kind loads its own entry page; the same switch lets
// them work when the host answers their path with the main page instead.
import type { ReactNode } from "react";
import { DiffPage } from "../features/diff/DiffPage";
import { FileViewerPage } from "../features/files/FileViewerPage";
import { PalettePage } from "../features/palette/PalettePage";
import { ToastPage } from "../features/toast/ToastPage";
import { ThemeProvider } from "./ThemeProvider";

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

export function WindowPage({ kind }: { kind: WindowPageKind }): ReactNode {
  switch (kind) {
    case "toast":
      return <ToastPage />;
    case "palette":
      return <PalettePage />;
    case "diff":
      return (
        <ThemeProvider>
          <DiffPage />
        </ThemeProvider>
      );
    case "file-viewer":
      return (
        <ThemeProvider>
          <FileViewerPage />
        </ThemeProvider>
      );
  }
}
