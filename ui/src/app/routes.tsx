// The main window's routes and the terminal workspace that stays mounted beside them.
import { Navigate, Route, Routes, useLocation, type Location } from "react-router";
import { LibraryPage } from "../features/library/LibraryPage";
import { SettingsPage } from "../features/settings/SettingsPage";
import { TerminalWorkspace } from "../features/terminal/TerminalWorkspace";
import { AuthCallbackPage } from "../features/account/AuthCallbackPage";
import { SchedulesPage } from "../features/scheduler/SchedulesPage";
import BuddyPreviewPage from "../features/companion/BuddyPreviewPage";
import { normalisePagePath } from "./windowPages";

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
    <Routes location={location}>
      <Route path="/library" element={<LibraryPage />} />
      <Route path="/settings" element={<SettingsPage />} />
      <Route path="/schedules" element={<SchedulesPage />} />
      <Route path="/" element={null} />
      <Route path="/terminal" element={<Navigate to="/" replace />} />
      <Route path="/auth/callback" element={<AuthCallbackPage />} />
      <Route path="/buddy-preview" element={<BuddyPreviewPage />} />
    </Routes>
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
      <TerminalWorkspace />
    </div>
  );
}
