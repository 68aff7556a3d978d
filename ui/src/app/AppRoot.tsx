// The root of the main page: picks a window page by path, or runs the main window's start-up and
// then shows its routes with the kept-mounted terminal workspace and the window-wide overlays.
import { useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { shortcutsApi } from "../lib/api";
import { isDesktopShell, listen, type UnlistenFn } from "../lib/bridge";
import { markStartup, markStartupPainted } from "../lib/startupMarks";
import { useSettingsStore } from "../features/settings/settingsStore";
import { registerGlobalShortcuts } from "./globalShortcuts";
import { LoadingScreen } from "./LoadingScreen";
import { MainRoutes, preloadPages, WorkspaceSlot } from "./routes";
import { finishedStartup, runStartup, scheduleBackgroundUpdateCheck, takeStartup } from "./startup";
import { ThemeProvider } from "./ThemeProvider";
import { ToastStack } from "./ToastStack";
import { WindowPage, windowPageForPath } from "./windowPages";
import { WindowResizeHandles } from "./WindowResizeHandles";
import { preloadWorkspace } from "./workspaceLoader";
import { OnboardingScreen } from "../features/onboarding/OnboardingScreen";
import { useAuthStore } from "../features/account/authStore";
import { ClaimDataDialog } from "../features/account/ClaimDataDialog";
import { SignInDialog } from "../features/account/SignInDialog";
import { RunConfirmDialog, useSchedulerWindowEvents } from "../features/scheduler/RunConfirmDialog";

export function AppRoot() {
  const { pathname } = useLocation();
  const windowPage = windowPageForPath(pathname);
  if (windowPage) return <WindowPage kind={windowPage} />;
  return <MainWindow />;
}

/**
 * A "tray-navigate" route is followed only when it is a path of this page. "//host" and "/\host"
 * are addresses of another origin to the URL parser (navigating there throws), so they are ignored.
 */
export function trayRoute(payload: unknown): string | null {
  if (payload === null || typeof payload !== "object") return null;
  const route = (payload as { route?: unknown }).route;
  if (typeof route !== "string" || !route.startsWith("/") || /^\/[/\\]/.test(route)) return null;
  return route;
}

function useGlobalListeners() {
  const navigate = useNavigate();
  useEffect(() => {
    if (!isDesktopShell()) return;
    let cancelled = false;
    const unlisteners: UnlistenFn[] = [];
    const keep = (pending: Promise<UnlistenFn>) =>
      pending
        .then((unlisten) => (cancelled ? unlisten() : unlisteners.push(unlisten)))
        .catch((error: unknown) => console.error("Failed to listen to application events:", error));

    void keep(
      listen("shortcut-triggered", ({ payload }) => {
        console.info("Shortcut triggered:", payload);
        shortcutsApi.showPaletteWindow().catch(() => {});
      }),
    );
    // Only the main window completes a sign-in: a code can be exchanged once, and this window
    // shows the result (the other windows load their own pages and never listen).
    void keep(
      listen("auth-callback", ({ payload }) => {
        if (typeof payload !== "string") return;
        useAuthStore
          .getState()
          .handleAuthLink(payload)
          .catch((error: unknown) => console.error("Failed to handle auth callback:", error));
      }),
    );
    void keep(
      listen("tray-navigate", ({ payload }) => {
        const route = trayRoute(payload);
        if (route) void navigate(route);
      }),
    );
    return () => {
      cancelled = true;
      for (const unlisten of unlisteners) unlisten();
    };
  }, [navigate]);
}

/** Registers the hotkeys again when the stored ones change after start-up. */
function useHotkeyReregistration(active: boolean) {
  const palette = useSettingsStore((state) => state.settings.hotkeyOpenPalette);
  const library = useSettingsStore((state) => state.settings.hotkeyOpenLibrary);
  const registered = useRef<string | null>(null);
  useEffect(() => {
    if (!active || !isDesktopShell()) return;
    const key = `${palette}\n${library}`;
    if (registered.current === null) {
      registered.current = key; // start-up has just registered these
      return;
    }
    if (registered.current === key || !palette) return;
    registered.current = key;
    void registerGlobalShortcuts({ hotkeyOpenPalette: palette, hotkeyOpenLibrary: library });
  }, [active, palette, library]);
}

const WORKSPACE_PRELOAD_AFTER_FIRST_RUN_MS = 1000;

function MainWindow() {
  // A start-up the page's entry began and saw finish is drawn at once, without the loading screen.
  const [ready, setReady] = useState(() => finishedStartup() !== null);
  const [showOnboarding, setShowOnboarding] = useState(() => finishedStartup()?.showOnboarding ?? false);

  useGlobalListeners();
  useSchedulerWindowEvents();
  useHotkeyReregistration(ready && !showOnboarding);

  useEffect(() => {
    let cancelled = false;
    let disarmUpdateCheck = () => {};
    (takeStartup() ?? runStartup())
      .then(({ showOnboarding: onboarding }) => {
        if (cancelled) return;
        setShowOnboarding(onboarding);
        setReady(true);
        disarmUpdateCheck = scheduleBackgroundUpdateCheck();
      })
      .catch((error: unknown) => {
        console.error("Failed to start:", error);
        if (!cancelled) setReady(true);
      });
    return () => {
      cancelled = true;
      disarmUpdateCheck();
    };
  }, []);

  useEffect(() => {
    if (!ready) return;
    markStartup("first-screen-commit");
    markStartupPainted("first-screen-painted");
  }, [ready]);

  useEffect(() => {
    if (!ready || showOnboarding || !isDesktopShell()) return;
    return preloadPages();
  }, [ready, showOnboarding]);

  useEffect(() => {
    if (!showOnboarding) return;
    // The workspace follows the first-run screen: its code loads once that screen is on show.
    const timer = setTimeout(preloadWorkspace, WORKSPACE_PRELOAD_AFTER_FIRST_RUN_MS);
    return () => clearTimeout(timer);
  }, [showOnboarding]);

  if (!ready) {
    return (
      <ThemeProvider>
        <LoadingScreen />
      </ThemeProvider>
    );
  }
  if (showOnboarding) {
    const completeOnboarding = async () => {
      setShowOnboarding(false);
      const settings = await useSettingsStore.getState().loadSettings();
      await registerGlobalShortcuts(settings);
    };
    return (
      <ThemeProvider>
        <OnboardingScreen onComplete={() => void completeOnboarding()} />
      </ThemeProvider>
    );
  }
  return (
    <ThemeProvider>
      <MainRoutes />
      <WorkspaceSlot />
      <AccountOverlays />
      <RunConfirmDialog />
      <WindowResizeHandles />
      <ToastStack />
    </ThemeProvider>
  );
}

/** The sign-in dialog and the claim dialog lie over every route of the main window. */
function AccountOverlays() {
  const signInOpen = useAuthStore((s) => s.isAuthModalOpen);
  return (
    <>
      {signInOpen && <SignInDialog />}
      <ClaimDataDialog />
    </>
  );
}
