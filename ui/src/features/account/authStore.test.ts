import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";

vi.mock("./backend", async (original) => {
  const actual = await original<typeof import("./backend")>();
  return {
    ...actual,
    loadBackendConfig: vi.fn(async () => ({})),
    isSupabaseConfigured: vi.fn(() => true),
    backendConfig: vi.fn(() => ({ authCallbackUrl: "http://127.0.0.1:9/auth/callback.html" })),
    signInWithOAuth: vi.fn(async () => ({ url: "http://127.0.0.1:9/auth/v1/authorize?provider=github", error: null })),
    exchangeCodeForSession: vi.fn(),
    restoreSession: vi.fn(),
    signOut: vi.fn(async () => ({ error: null })),
    getUserProfile: vi.fn(async () => null),
  };
});

import * as backend from "./backend";
import { useAuthStore } from "./authStore";

const user = { id: "user-1", email: "ada@example.com", user_metadata: { full_name: "Ada Lovelace" } };
const session = { access_token: "at", refresh_token: "rt", user };
const initial = useAuthStore.getState();

/** Starts a sign-in and answers the state its callback address carries. */
async function startSignIn(): Promise<string> {
  await useAuthStore.getState().signIn("github");
  const redirect = vi.mocked(backend.signInWithOAuth).mock.calls.at(-1)![1];
  return new URL(redirect).searchParams.get("state")!;
}

describe("the sign-in store", () => {
  let host: FakeHost;
  beforeEach(() => {
    useAuthStore.setState(initial, true);
    useAuthStore.setState({ isConfigured: true, isAuthModalOpen: true });
    host = installFakeHost(null);
    host.answer("get_unclaimed_data_counts", { snippets: 0, folders: 0, tags: 0 });
    vi.mocked(backend.exchangeCodeForSession).mockResolvedValue({ session: session as never, error: null });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.clearAllMocks();
    vi.restoreAllMocks();
  });

  it("opens the provider's address in the browser, then exchanges the link of this sign-in once", async () => {
    const state = await startSignIn();
    expect(host.posted).toContainEqual({
      cmd: "host:shell.open",
      args: { url: "http://127.0.0.1:9/auth/v1/authorize?provider=github" },
    });
    expect(useAuthStore.getState().isLoading).toBe(true);

    const link = `tessary://auth/callback?code=c1&state=${state}`;
    await useAuthStore.getState().handleAuthLink(link);
    await useAuthStore.getState().handleAuthLink(link); // replayed
    expect(backend.exchangeCodeForSession).toHaveBeenCalledTimes(1);
    expect(backend.exchangeCodeForSession).toHaveBeenCalledWith("c1");
    expect(host.posted).toContainEqual({
      cmd: "set_current_user",
      args: { userId: "user-1", email: "ada@example.com", displayName: "Ada Lovelace" },
    });
    const after = useAuthStore.getState();
    expect(after.user?.id).toBe("user-1");
    expect(after.isAuthModalOpen).toBe(false);
    expect(after.showClaimDataDialog).toBe(false); // nothing anonymous on this device
  });

  it.each([
    ["a forged state", (state: string) => `tessary://auth/callback?code=c1&state=x${state}`],
    ["tokens in the fragment", () => "tessary://auth/callback#access_token=planted&refresh_token=r"],
    ["no code", (state: string) => `tessary://auth/callback?state=${state}`],
  ])("ignores %s", async (_name, makeLink) => {
    const state = await startSignIn();
    await useAuthStore.getState().handleAuthLink(makeLink(state));
    expect(backend.exchangeCodeForSession).not.toHaveBeenCalled();
    expect(useAuthStore.getState().user).toBeNull();
  });

  it("closing the dialog abandons the sign-in: its link is refused afterwards", async () => {
    const state = await startSignIn();
    useAuthStore.getState().closeAuthModal();
    await useAuthStore.getState().handleAuthLink(`tessary://auth/callback?code=c1&state=${state}`);
    expect(backend.exchangeCodeForSession).not.toHaveBeenCalled();
  });

  it("rolls the sign-in back when the core cannot record the owner, showing its text", async () => {
    host.fail("set_current_user", "Failed to set current user: database is locked");
    const state = await startSignIn();
    await useAuthStore.getState().handleAuthLink(`tessary://auth/callback?code=c1&state=${state}`);
    expect(backend.signOut).toHaveBeenCalledWith("global");
    const after = useAuthStore.getState();
    expect(after.user).toBeNull();
    expect(after.session).toBeNull();
    expect(after.isLoading).toBe(false);
    expect(after.error).toBe("Failed to set current user: database is locked");
  });

  it("shows the claim dialog when anonymous rows exist", async () => {
    host.answer("get_unclaimed_data_counts", { snippets: 3, folders: 1, tags: 0 });
    const state = await startSignIn();
    await useAuthStore.getState().handleAuthLink(`tessary://auth/callback?code=c1&state=${state}`);
    expect(useAuthStore.getState().showClaimDataDialog).toBe(true);
    expect(useAuthStore.getState().unclaimedDataCounts).toEqual({ snippets: 3, folders: 1, tags: 0 });
  });

  it("keeps the user signed in when the core cannot clear the owner", async () => {
    useAuthStore.setState({ user: user as never, session: session as never });
    host.fail("clear_current_user", "Failed to clear current user: database is locked");
    await useAuthStore.getState().signOut();
    expect(backend.signOut).not.toHaveBeenCalled();
    expect(useAuthStore.getState().user?.id).toBe("user-1");
    expect(useAuthStore.getState().error).toBe("Failed to clear current user: database is locked");
  });

  it("signs out: owner cleared, then the session ended and deleted", async () => {
    useAuthStore.setState({ user: user as never, session: session as never });
    await useAuthStore.getState().signOut();
    expect(host.commands()).toContain("clear_current_user");
    expect(backend.signOut).toHaveBeenCalledWith("global");
    expect(useAuthStore.getState().user).toBeNull();
  });

  describe("at start", () => {
    beforeEach(() => useAuthStore.setState({ isInitialized: false }));

    it("shows the stored session's user again", async () => {
      vi.mocked(backend.restoreSession).mockResolvedValue({ session: session as never, refused: false, error: null });
      host.answer("get_current_owner", "user-1");
      await useAuthStore.getState().initialize();
      expect(useAuthStore.getState().user?.id).toBe("user-1");
      expect(host.commands()).not.toContain("set_current_user");
    });

    it("deletes a session the backend refuses and gives the library back to no one", async () => {
      vi.mocked(backend.restoreSession).mockResolvedValue({ session: null, refused: true, error: "invalid JWT" });
      await useAuthStore.getState().initialize();
      expect(backend.signOut).toHaveBeenCalledWith("local");
      expect(host.commands()).toContain("clear_current_user");
      expect(useAuthStore.getState().user).toBeNull();
    });

    it("keeps the session when the backend cannot be reached", async () => {
      vi.mocked(backend.restoreSession).mockResolvedValue({ session: session as never, refused: false, error: "Failed to fetch" });
      host.answer("get_current_owner", "user-1");
      await useAuthStore.getState().initialize();
      expect(backend.signOut).not.toHaveBeenCalled();
      expect(useAuthStore.getState().user?.id).toBe("user-1");
    });
  });
});
