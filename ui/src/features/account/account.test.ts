import { describe, expect, it } from "vitest";
import { AVATAR_TOO_LARGE, INVALID_AVATAR_TYPE, avatarObjectPath, checkAvatarFile } from "./avatar";
import { displayNameOf, shownName } from "./identity";
import { SIGN_IN_LIFETIME_MS, callbackWithState, decideSignInLink, type PendingSignIn } from "./signInLink";

const STATE = "0123456789abcdef0123456789abcdef";
const STARTED = 1_700_000_000_000;
const pending: PendingSignIn = { state: STATE, startedAt: STARTED };

describe("a sign-in deep link", () => {
  it.each([
    ["a code with this run's state", `tessary://auth/callback?code=c1&state=${STATE}`, pending, STARTED + 1000, "c1"],
    ["the last moment of the ten minutes", `tessary://auth/callback?code=c1&state=${STATE}`, pending, STARTED + SIGN_IN_LIFETIME_MS, "c1"],
    ["a wrong state", "tessary://auth/callback?code=c1&state=ffff", pending, STARTED, "wrongState"],
    ["a state that differs in one letter", `tessary://auth/callback?code=c1&state=${STATE.slice(0, -1)}0`, pending, STARTED, "wrongState"],
    ["no state", "tessary://auth/callback?code=c1", pending, STARTED, "wrongState"],
    ["nothing pending (reused or never started)", `tessary://auth/callback?code=c1&state=${STATE}`, null, STARTED, "nothingPending"],
    ["later than ten minutes", `tessary://auth/callback?code=c1&state=${STATE}`, pending, STARTED + SIGN_IN_LIFETIME_MS + 1, "expired"],
    ["tokens in the fragment", "tessary://auth/callback#access_token=a&refresh_token=r", pending, STARTED, "tokens"],
    ["tokens beside a good code", `tessary://auth/callback?code=c1&state=${STATE}#access_token=a`, pending, STARTED, "tokens"],
    ["no code", `tessary://auth/callback?state=${STATE}`, pending, STARTED, "noCode"],
    ["an empty code", `tessary://auth/callback?code=&state=${STATE}`, pending, STARTED, "noCode"],
    ["not an address", "not a link", pending, STARTED, "unreadable"],
  ])("%s", (_name, link, pendingSignIn, now, expected) => {
    const decision = decideSignInLink(link, pendingSignIn, now);
    expect(decision.accepted ? decision.code : decision.reason).toBe(expected);
  });

  it("adds the state to the callback address, keeping its own query", () => {
    expect(callbackWithState("https://tessary.app/auth/callback.html", STATE)).toBe(
      `https://tessary.app/auth/callback.html?state=${STATE}`,
    );
    expect(callbackWithState("http://127.0.0.1:9/cb?x=1", "s")).toBe("http://127.0.0.1:9/cb?x=1&state=s");
  });
});

describe("avatars", () => {
  it.each([
    [{ type: "image/png", size: 1_048_576 }, null],
    [{ type: "image/png", size: 1_048_577 }, AVATAR_TOO_LARGE],
    [{ type: "image/webp", size: 10 }, null],
    [{ type: "image/svg+xml", size: 10 }, INVALID_AVATAR_TYPE],
    [{ type: "", size: 10 }, INVALID_AVATAR_TYPE],
  ])("%o → %s", (file, expected) => {
    expect(checkAvatarFile(file)).toBe(expected);
  });

  it.each([
    ["Me.PNG", "u1/avatar-42.png"],
    ["archive.tar.GZ", "u1/avatar-42.gz"],
    ["noextension", "u1/avatar-42.noextension"],
    ["trailing.", "u1/avatar-42.jpg"],
  ])("%s is stored as %s", (name, path) => {
    expect(avatarObjectPath("u1", name, 42)).toBe(path);
  });
});

describe("names", () => {
  it.each([
    [{ id: "u", user_metadata: { full_name: "Ada Lovelace", name: "ada" } }, "Ada Lovelace"],
    [{ id: "u", user_metadata: { name: "ada" } }, "ada"],
    [{ id: "u", user_metadata: { full_name: "", name: "ada" } }, "ada"],
    [{ id: "u", user_metadata: { full_name: 7 } }, null],
    [{ id: "u", user_metadata: null }, null],
    [null, null],
  ])("the display name of %o is %s", (user, expected) => {
    expect(displayNameOf(user)).toBe(expected);
  });

  it.each([
    ["Ada", "ada@example.com", "Ada"],
    ["", "ada@example.com", "ada"],
    [null, "ada@example.com", "ada"],
    [null, null, ""],
  ])("the view shows %s / %s as %s", (displayName, email, shown) => {
    expect(shownName(displayName, email)).toBe(shown);
  });
});
