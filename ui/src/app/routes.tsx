// The main window's routes and the terminal workspace that stays mounted beside them. Each page's
// code loads a few seconds after the first screen, or when it is first visited if that is sooner.
import { lazy, Suspense } from "react";
import { Navigate, Route, Routes, useLocation, type Location } from "react-router";
import { loadedLater } from "./loadedLater";
import { normalisePagePath } from "./windowPages";
import { flowView } from "../features/scheduler/flowViewLoader";
import { workspace } from "./workspaceLoader";

const library = loadedLater(() => import("../features/library/LibraryPage").then((m) => m.LibraryPage));
const schedules = loadedLater(() => import("../features/scheduler/SchedulesPage").then((m) => m.SchedulesPage));
const settings = loadedLater(() => import("../features/settings/SettingsPage").then((m) => m.SettingsPage));
const LibraryPage = library.Component;
const SchedulesPage = schedules.Component;
const SettingsPage = settings.Component;
const AuthCallbackPage = lazy(() =>
  import("../features/account/AuthCallbackPage").then((m) => ({ default: m.AuthCallbackPage })),
);
const BuddyPreviewPage = lazy(() => import("../features/companion/BuddyPreviewPage"));
const TerminalWorkspace = workspace.Component;

/** How long the window stays on its first screen before the pages' code is loaded. */
export const PAGE_PRELOAD_AFTER_MS = 3000;
/** Pause between two pages' code, so that each is compiled in a frame of its own. */
const PAGE_PRELOAD_GAP_MS = 200;

/**
 * Loads the code of the pages reached from the workspace (schedules, library, settings, and the
 * schedules' flow view) once the window has shown its first screen for a while, one page at a
 * time: loading and compiling a page's code was most of its first visit, so a first visit now
 * draws as fast as a later one. Answers a function that stops what has not started yet.
 */
export function preloadPages(): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const loaders = [schedules.load, library.load, settings.load, flowView.load];
  const next = (index: number) => {
    timer = null;
    const load = loaders[index];
    if (stopped || !load) return;
    load()
      .catch(() => {}) // a failure shows when the page is visited
      .finally(() => {
        if (!stopped) timer = setTimeout(() => next(index + 1), PAGE_PRELOAD_GAP_MS);
      });
  };
  timer = setTimeout(() => next(0), PAGE_PRELOAD_AFTER_MS);
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}

/** Routes over which the terminal workspace is hidden (kept mounted, display none). */
const WORKSPACE_HIDDEN_ON = ["/library", "/settings", "/schedules", "/auth/callback"];

export function isWorkspaceHidden(pathname: string): boolean {
  return WORKSPACE_HIDDEN_ON.includes(pathname);
}

/**
 * The location the routes see: the host opens the main window at "/index.html", which is the
 * route "/". The address itself is left alone.
 */
function useRouteLocation(): Location {
  const location = useLocation();
  const pathname = normalisePagePath(location.pathname);
  return pathname === location.pathname ? location : { ...location, pathname };
}

export function MainRoutes() {
  const location = useRouteLocation();
  return (
    <Suspense fallback={null}>
      <Routes location={location}>
        <Route path="/library" element={<LibraryPage />} />
        <Route path="/settings" element={<SettingsPage />} />
        <Route path="/schedules" element={<SchedulesPage />} />
        <Route path="/" element={null} />
        <Route path="/terminal" element={<Navigate to="/" replace />} />
        <Route path="/auth/callback" element={<AuthCallbackPage />} />
        <Route path="/buddy-preview" element={<BuddyPreviewPage />} />
      </Routes>
    </Suspense>
  );
}

/**
 * Rendered once for the main window's whole life: its sessions and scroll-back survive a visit to
 * another route because only its wrapper's display changes.
 */
export function WorkspaceSlot() {
  const { pathname } = useRouteLocation();
  return (
    <div
      className="workspace-slot"
      data-testid="workspace-slot"
      style={{ display: isWorkspaceHidden(pathname) ? "none" : "contents" }}
    >
      <Suspense fallback={null}>
        <TerminalWorkspace />
      </Suspense>
    </div>
  );
}
