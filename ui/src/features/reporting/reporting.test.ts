import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { resetServicesConfig } from "../../lib/host";
import { prepareReport } from "./crashReporting";
import { DEVICE_ID_KEY, deviceId, launchRecord, osVersion, sendLaunchTelemetry } from "./launchTelemetry";
import { REDACTED, allowedExtras, redactKeys, scrubText } from "./redaction";

const HOME = "/home/ada";

describe("redaction", () => {
  it.each([
    ["token", REDACTED],
    ["TOKEN", REDACTED],
    ["myRefreshTokenValue", REDACTED],
    ["X_Access_Token", REDACTED],
    ["Password", REDACTED],
    ["client_secret", REDACTED],
    ["APIKEY", REDACTED],
    ["api_key", REDACTED],
    ["username", "kept"],
    ["path", "kept"],
  ])("a field named %s is sent as %s", (key, expected) => {
    expect(redactKeys({ [key]: "kept" })).toEqual({ [key]: expected });
  });

  it("reaches nested fields and lists", () => {
    expect(redactKeys({ a: [{ Token: "t" }, { b: { password: "p", ok: 1 } }] })).toEqual({
      a: [{ Token: REDACTED }, { b: { password: REDACTED, ok: 1 } }],
    });
  });

  it.each([
    ["Request failed with key sk-abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKL", "sk-abcdefghij"],
    ["curl -H 'Authorization: Bearer ghp_abcdefghijklmnopqrstuvwxyz0123456789'", "ghp_abcdef"],
    ["login failed: password=hunter2&user=x", "hunter2"],
    ['{"refresh_token": "r-123456"}', "r-123456"],
    ["no access for ada.lovelace@example.com", "ada.lovelace@example.com"],
  ])("a secret or e-mail inside a message is removed: %s", (message, secret) => {
    const scrubbed = scrubText(message, HOME);
    expect(scrubbed).not.toContain(secret);
  });

  it.each([
    [HOME, "cannot read /home/ada/.ssh/config or /home/adam/x", "cannot read ~/.ssh/config or /home/adam/x"],
    // A home whose path looks like a token is still written "~", whole.
    [
      "/home/ghp_abcdefghijklmnopqrstuvwxyz0123456789",
      "cannot read /home/ghp_abcdefghijklmnopqrstuvwxyz0123456789/.ssh/config",
      "cannot read ~/.ssh/config",
    ],
    [
      "/tmp/password=hunter2",
      "no /tmp/password=hunter2/x, password=hunter2",
      `no ~/x, password=${REDACTED}`,
    ],
  ])("writes the home folder %s as ~, and only the home folder", (home, message, expected) => {
    expect(scrubText(message, home)).toBe(expected);
  });

  it("sends only allow-listed extras, so terminal output never leaves", () => {
    expect(
      allowedExtras({ action: "open diff", output: "secret terminal output", status: 3, data: { x: 1 } }, HOME),
    ).toEqual({ action: "open diff", status: 3 });
  });

  it("a report leaves without e-mail, name, bodies, breadcrumbs or the page's query", () => {
    const report = prepareReport(
      {
        message: "sync failed for ada@example.com in /home/ada/work",
        exception: { values: [{ type: "Error", value: "token=abc123 rejected" }] },
        request: {
          url: "app://localhost/auth/callback?code=secret-code",
          headers: { Authorization: "Bearer x", "User-Agent": "WebKit" },
          data: { password: "p" },
          cookies: { session: "s" },
        },
        user: { id: "u1", email: "ada@example.com", username: "Ada" },
        breadcrumbs: [{ message: "clicked" }],
        extra: { output: "ls -la", component: "ErrorBoundary" },
      },
      HOME,
    );
    expect(report).toEqual({
      message: "sync failed for [email] in ~/work",
      exception: { values: [{ type: "Error", value: `token=${REDACTED} rejected` }] },
      request: { url: "app://localhost/auth/callback", headers: { Authorization: REDACTED, "User-Agent": "WebKit" } },
      user: { id: "u1" },
      extra: { component: "ErrorBoundary" },
    });
    expect(JSON.stringify(report)).not.toMatch(/@example\.com/);
  });
});

describe("the launch record", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", undefined, "macOS 10.15"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14.2) AppleWebKit/605.1.15", undefined, "macOS 14.2"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", undefined, undefined],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "Linux 6.1.0-amd64", "Linux 6.1.0-amd64"],
  ])("osVersion of %s (host %s) is %s", (agent, hostSystem, expected) => {
    expect(osVersion(agent, hostSystem)).toBe(expected);
  });

  it("makes the device id once and keeps it", () => {
    localStorage.clear();
    const made = deviceId(localStorage, 1_700_000_000_000, () => 0.123456789);
    expect(made).toMatch(/^device_1700000000000_[0-9a-z]{1,7}$/);
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBe(made);
    expect(deviceId(localStorage, 1_800_000_000_000, () => 0.9)).toBe(made);
  });

  it("leaves out what is unknown, keeping the key order", () => {
    expect(JSON.stringify(launchRecord({ deviceId: "d", appVersion: "1.16.0", osVersion: undefined, locale: "de" }))).toBe(
      '{"deviceId":"d","event":"app_launched","appVersion":"1.16.0","locale":"de"}',
    );
  });

  describe("sending", () => {
    let host: FakeHost;
    let fetchMock: ReturnType<typeof vi.fn>;
    beforeEach(() => {
      sessionStorage.clear();
      resetServicesConfig();
      host = installFakeHost(null);
      host.answer("host:app.version", "1.16.0");
      fetchMock = vi.fn().mockResolvedValue(new Response(null, { status: 204 }));
      vi.stubGlobal("fetch", fetchMock);
    });
    afterEach(() => {
      vi.unstubAllGlobals();
      resetServicesConfig();
    });

    it("posts one record per start to the backend's telemetry function, with only a content type", async () => {
      host.answer("host:services.config", { backendUrl: "http://127.0.0.1:4100/", osVersion: "Linux 6.1" });
      await sendLaunchTelemetry("zh-TW");
      await sendLaunchTelemetry("zh-TW"); // a reload of the page in the same start
      expect(fetchMock).toHaveBeenCalledTimes(1);
      const [url, init] = fetchMock.mock.calls[0]!;
      expect(url).toBe("http://127.0.0.1:4100/functions/v1/telemetry");
      expect(init).toMatchObject({ method: "POST", headers: { "Content-Type": "application/json" }, keepalive: true });
      const body = JSON.parse(init.body as string);
      expect(Object.keys(body)).toEqual(["deviceId", "event", "appVersion", "osVersion", "locale"]);
      expect(body).toMatchObject({ event: "app_launched", appVersion: "1.16.0", osVersion: "Linux 6.1", locale: "zh-TW" });
    });

    it("sends nothing without a backend and never fails when the backend cannot be reached", async () => {
      host.answer("host:services.config", { backendUrl: "" });
      await sendLaunchTelemetry("en");
      expect(fetchMock).not.toHaveBeenCalled();

      resetServicesConfig();
      sessionStorage.clear();
      host.answer("host:services.config", { backendUrl: "http://127.0.0.1:1" });
      fetchMock.mockRejectedValue(new TypeError("Failed to fetch"));
      await expect(sendLaunchTelemetry("en")).resolves.toBeUndefined();
    });
  });
});
