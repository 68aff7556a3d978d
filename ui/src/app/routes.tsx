// The main window's routes and the terminal workspace that stays mounted beside them. Each page's
// code loads when it is first visited.
import { lazy, Suspense } from "react";
import { Navigate, Route, Routes, useLocation, type Location } from "react-router";
import { normalisePagePath } from "./windowPages";
import { loadWorkspace } from "./workspaceLoader";

const LibraryPage = lazy(() => import("../features/library/LibraryPage").then((m) => ({ default: m.LibraryPage })));
const SettingsPage = lazy(() =>
  import("../features/settings/SettingsPage").then((m) => ({ default: m.SettingsPage })),
);
const SchedulesPage = lazy(() =>
  import("../features/scheduler/SchedulesPage").then((m) => ({ default: m.SchedulesPage })),
);
const AuthCallbackPage = lazy(() =>
  import("../features/account/AuthCallbackPage").then((m) => ({ default: m.AuthCallbackPage })),
);
const BuddyPreviewPage = lazy(() => import("../features/companion/BuddyPreviewPage"));
const TerminalWorkspace = lazy(() => loadWorkspace().then((m) => ({ default: m.TerminalWorkspace })));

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
