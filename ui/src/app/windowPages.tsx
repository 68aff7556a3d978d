// The windows other than the main window, chosen by the exact path of the page address before any
// routing. Every window kind loads its own entry page; the same switch lets them work when the
// host answers their path with the main page instead. Each page's code loads only when its window
// asks for it, so the main window's start-up does not carry them.
import { lazy, Suspense, type ReactNode } from "react";
import { ThemeProvider } from "./ThemeProvider";
import type { WindowPageKind } from "./windowPaths";

export { normalisePagePath, windowPageForPath, type WindowPageKind } from "./windowPaths";

const DiffPage = lazy(() => import("../features/diff/DiffPage").then((m) => ({ default: m.DiffPage })));
const FileViewerPage = lazy(() =>
  import("../features/files/FileViewerPage").then((m) => ({ default: m.FileViewerPage })),
);
const PalettePage = lazy(() => import("../features/palette/PalettePage").then((m) => ({ default: m.PalettePage })));
const ToastPage = lazy(() => import("../features/toast/ToastPage").then((m) => ({ default: m.ToastPage })));

export function WindowPage({ kind }: { kind: WindowPageKind }): ReactNode {
  return (
    <Suspense fallback={null}>
      <WindowPageOf kind={kind} />
    </Suspense>
  );
}

function WindowPageOf({ kind }: { kind: WindowPageKind }): ReactNode {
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
