// The sign-in state of the main window. The session lives in the Secret Service (through the
// backend module); the core's owner of the library follows the signed-in user, and the view and
// the owner never disagree: a sign-in the core cannot record is rolled back, a sign-out the core
// cannot record keeps the user signed in. Both show the core's text.
import type { Session, User } from "@supabase/supabase-js";
import { create } from "zustand";
import { userContextApi } from "../../lib/api";
import { errorText, isDesktopShell } from "../../lib/bridge";
import { openUrl } from "../../lib/host";
import { setCrashReportUser } from "../reporting/crashReporting";
import * as backend from "./backend";
import { displayNameOf } from "./identity";
import { callbackWithState, decideCode, decideSignInLink, newSignInState, type LinkRefusal, type PendingSignIn } from "./signInLink";

export interface UnclaimedDataCounts {
  snippets: number;
  folders: number;
  tags: number;
}

export interface AuthState {
  session: Session | null;
  user: User | null;
  profile: backend.UserProfile | null;
  isLoading: boolean;
  isInitialized: boolean;
  isConfigured: boolean;
  error: string | null;
  isAuthModalOpen: boolean;
  showClaimDataDialog: boolean;
  unclaimedDataCounts: UnclaimedDataCounts | null;
  claimError: string | null;
  /** The sign-in this run started and is waiting for (its state and start time). */
  pendingSignIn: PendingSignIn | null;

  initialize: () => Promise<void>;
  signIn: (provider: backend.OAuthProvider) => Promise<void>;
  signOut: () => Promise<void>;
  /** A "tessary:" address from "auth-callback": exchanged only for this run's pending sign-in. */
  handleAuthLink: (address: string) => Promise<void>;
  /** A code and state from the callback page's query, under the same rule. */
  /** Completes a sign-in from a code and state; the refusal when this run did not start it. */
  handleCallbackQuery: (code: string | null, state: string | null) => Promise<LinkRefusal | null>;
  handleAuthCallback: (code: string) => Promise<void>;
  updateProfile: (update: { displayName: string; avatarUrl: string }) => Promise<{ error: string | null }>;
  openAuthModal: () => void;
  closeAuthModal: () => void;
  clearError: () => void;
  claimLocalData: () => Promise<void>;
  skipClaimLocalData: () => void;
  deleteUnclaimedData: () => Promise<void>;
}

const SIGNED_OUT = {
  session: null,
  user: null,
  profile: null,
  showClaimDataDialog: false,
  unclaimedDataCounts: null,
  claimError: null,
} as const;

function countsOf(value: Record<string, unknown>): UnclaimedDataCounts {
  const number = (key: string) => (typeof value[key] === "number" ? (value[key] as number) : 0);
  return { snippets: number("snippets"), folders: number("folders"), tags: number("tags") };
}

export const useAuthStore = create<AuthState>((set, get) => {
  /** After sign-in: offer the anonymous rows of this machine to the account. */
  async function checkUnclaimedData(): Promise<void> {
    if (!isDesktopShell()) return;
    try {
      const counts = countsOf(await userContextApi.getUnclaimedDataCounts());
      if (counts.snippets > 0 || counts.folders > 0 || counts.tags > 0) {
        set({ unclaimedDataCounts: counts, showClaimDataDialog: true, claimError: null });
      }
    } catch (error) {
      console.error("Failed to check unclaimed data:", error);
    }
  }

  /** Shows a signed-in user whose owner row the core already holds. */
  async function showUser(session: Session): Promise<void> {
    const profile = await backend.getUserProfile(session.user.id);
    setCrashReportUser({ id: session.user.id });
    set({ session, user: session.user, profile });
  }

  return {
    session: null,
    user: null,
    profile: null,
    isLoading: false,
    isInitialized: false,
    isConfigured: false,
    error: null,
    isAuthModalOpen: false,
    showClaimDataDialog: false,
    unclaimedDataCounts: null,
    claimError: null,
    pendingSignIn: null,

    initialize: async () => {
      if (get().isInitialized) return;
      set({ isInitialized: true });
      await backend.loadBackendConfig();
      const configured = backend.isSupabaseConfigured();
      set({ isConfigured: configured });
      if (!configured || !isDesktopShell()) return;
      const restored = await backend.restoreSession();
      if (restored.refused) {
        // The backend no longer accepts it: delete it and give the library back to no one.
        await backend.signOut("local");
        try {
          await userContextApi.clearCurrentUser();
        } catch (error) {
          console.error("Failed to clear current user:", error);
        }
        return;
      }
      if (!restored.session) return;
      try {
        const owner = await userContextApi.getCurrentOwner();
        if (owner !== restored.session.user.id) {
          const user = restored.session.user;
          await userContextApi.setCurrentUser(user.id, user.email ?? null, displayNameOf(user));
        }
        await showUser(restored.session);
      } catch (error) {
        console.error("Failed to set current user:", error);
        set({ error: errorText(error) });
      }
    },

    signIn: async (provider) => {
      set({ isLoading: true, error: null });
      try {
        const callback = backend.backendConfig().authCallbackUrl;
        if (!callback) throw backend.NOT_CONFIGURED;
        const state = newSignInState();
        set({ pendingSignIn: { state, startedAt: Date.now() } });
        const { url, error } = await backend.signInWithOAuth(provider, callbackWithState(callback, state));
        if (error) throw error;
        if (!url) throw "The backend gave no sign-in address";
        if (isDesktopShell()) await openUrl(url);
        else window.location.assign(url);
      } catch (error) {
        console.error("Sign in failed:", error);
        set({ error: errorText(error), isLoading: false, pendingSignIn: null });
      }
    },

    handleAuthLink: async (address) => {
      const decision = decideSignInLink(address, get().pendingSignIn, Date.now());
      if (!decision.accepted) {
        console.warn("Ignored a sign-in link:", decision.reason);
        return;
      }
      set({ pendingSignIn: null }); // once only
      await get().handleAuthCallback(decision.code);
    },

    handleCallbackQuery: async (code, state) => {
      const decision = decideCode(code, state, get().pendingSignIn, Date.now());
      if (!decision.accepted) {
        console.warn("Ignored a sign-in link:", decision.reason);
        return decision.reason;
      }
      set({ pendingSignIn: null });
      await get().handleAuthCallback(decision.code);
      return null;
    },

    handleAuthCallback: async (code) => {
      set({ isLoading: true, error: null });
      try {
        const { session, error } = await backend.exchangeCodeForSession(code);
        if (error) throw error;
        if (!session) return;
        const user = session.user;
        if (isDesktopShell()) {
          try {
            await userContextApi.setCurrentUser(user.id, user.email ?? null, displayNameOf(user));
          } catch (failure) {
            // The core did not take the owner: end the session so the view stays signed out too.
            console.error("Failed to set current user:", failure);
            await backend.signOut("global");
            set({ ...SIGNED_OUT, error: errorText(failure), isLoading: false });
            return;
          }
        }
        await showUser(session);
        set({ isLoading: false, isAuthModalOpen: false });
        await checkUnclaimedData();
      } catch (error) {
        console.error("Auth callback failed:", error);
        set({ error: errorText(error), isLoading: false });
      }
    },

    signOut: async () => {
      set({ isLoading: true, error: null });
      try {
        if (isDesktopShell()) {
          try {
            await userContextApi.clearCurrentUser();
          } catch (failure) {
            console.error("Failed to clear current user:", failure);
            set({ error: errorText(failure), isLoading: false });
            return;
          }
        }
        const { error } = await backend.signOut("global");
        if (error) console.warn("Sign out at the backend failed; the session was deleted here:", error);
        setCrashReportUser(null);
        set({ ...SIGNED_OUT, isLoading: false });
      } catch (error) {
        console.error("Sign out failed:", error);
        set({ error: errorText(error), isLoading: false });
      }
    },

    updateProfile: async (update) => {
      const user = get().user;
      if (!user) return { error: "Not authenticated" };
      try {
        const { error } = await backend.updateUserProfile(user.id, update);
        if (error) return { error };
        set({ profile: await backend.getUserProfile(user.id) });
        return { error: null };
      } catch (error) {
        console.error("Failed to update profile:", error);
        return { error: errorText(error) };
      }
    },

    openAuthModal: () => set({ isAuthModalOpen: true, error: null }),
    // Closing abandons a sign-in that has not come back: its link will be refused.
    closeAuthModal: () => set({ isAuthModalOpen: false, error: null, isLoading: false, pendingSignIn: null }),
    clearError: () => set({ error: null }),

    claimLocalData: async () => {
      const user = get().user;
      if (!user || !isDesktopShell()) return;
      try {
        await userContextApi.claimLocalData(user.id);
        set({ showClaimDataDialog: false, unclaimedDataCounts: null, claimError: null });
      } catch (error) {
        console.error("Failed to claim local data:", error);
        set({ claimError: errorText(error) });
      }
    },

    skipClaimLocalData: () => set({ showClaimDataDialog: false, unclaimedDataCounts: null, claimError: null }),

    deleteUnclaimedData: async () => {
      try {
        await userContextApi.deleteUnclaimedData();
        set({ showClaimDataDialog: false, unclaimedDataCounts: null, claimError: null });
      } catch (error) {
        console.error("Failed to delete unclaimed data:", error);
        set({ claimError: errorText(error) });
      }
    },
  };
});
