import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { AuthCallbackPage } from "./AuthCallbackPage";
import { useAuthStore } from "./authStore";

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>;
}

async function open(address: string) {
  render(
    <MemoryRouter initialEntries={["/settings", address]} initialIndex={1}>
      <Routes>
        <Route path="/auth/callback" element={<AuthCallbackPage />} />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
  await act(async () => {});
}

describe("the sign-in completion page", () => {
  let host: FakeHost;

  beforeEach(async () => {
    await i18n.changeLanguage("en");
    host = installFakeHost(null);
    useAuthStore.setState({ pendingSignIn: null, user: null, error: null });
  });
  afterEach(() => host.uninstall());

  it.each([
    ["a code of a sign-in this run did not start", "/auth/callback?code=c1&state=abc", "This sign-in was not started from this run of Tessary. Start it again from Settings → Account."],
    ["no code", "/auth/callback?state=abc", "No authorization code received"],
    ["an error without description", "/auth/callback?error=access_denied", "access_denied"],
  ])("%s shows the red cross, Sign in failed and the reason", async (_case, address, reason) => {
    await open(address);
    const page = screen.getByTestId("auth-callback-page");
    expect(page.querySelector(".account-callback__icon--failed")).not.toBeNull();
    expect(page.querySelector("h1")?.textContent).toBe("Sign in failed");
    expect(screen.getByRole("alert").textContent).toBe(reason);
  });

  it("Close asks to close the window and leaves the page at /, in place of the failed sign-in", async () => {
    await open("/auth/callback?code=c1&state=abc");
    host.posted.length = 0;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Close" })));
    expect(host.commands()).toEqual(["host:window.close"]);
    expect(screen.getByTestId("where").textContent).toBe("/");
  });
});
