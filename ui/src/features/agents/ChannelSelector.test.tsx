import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import i18n from "../../lib/i18n";
import { ChannelSelector } from "./ChannelSelector";
import { NO_CHANNELS, type ChannelSelection } from "./channelLaunch";

let host: FakeHost;
const ready = { bunInstalled: true, bunVersion: "1.2.0", claudeInstalled: true, claudeVersion: "2.1.90", claudeVersionOk: true, installedInClaude: true };

beforeEach(async () => {
  await i18n.changeLanguage("en");
  host = installFakeHost();
  host.answer("check_channel_plugins", { discordInstalled: true, telegramInstalled: false });
  host.answer("check_channel_status", ready);
});
afterEach(() => host.uninstall());

let latest: ChannelSelection = NO_CHANNELS;
function Harness() {
  const [selection, setSelection] = useState<ChannelSelection>(NO_CHANNELS);
  latest = selection;
  return <ChannelSelector selection={selection} onChange={setSelection} />;
}

async function mount() {
  await act(async () => {
    render(<Harness />);
  });
}

describe("the channel selector", () => {
  it("toggles installed channels and the role, and copies the install line of a missing plug-in", async () => {
    await mount();
    fireEvent.click(screen.getByTestId("channel-tessary"));
    fireEvent.click(screen.getByTestId("channel-discord"));
    fireEvent.click(screen.getByRole("radio", { name: "worker" }));
    expect(latest).toEqual({ tessary: true, discord: true, telegram: false, role: "worker" });

    const telegram = screen.getByTestId("channel-telegram");
    expect(telegram.textContent).toBe("Telegram ↗");
    expect(telegram.title).toBe("Not installed. Run: claude plugin install telegram");
    await act(async () => fireEvent.click(telegram));
    expect(latest.telegram).toBe(false);
    expect(host.posted.at(-1)).toEqual({ cmd: "host:clipboard.writeText", args: { text: "claude plugin install telegram" } });
  });

  it("warns about an old Claude Code and missing Bun only while the Tessary channel is on", async () => {
    host.answer("check_channel_status", { ...ready, bunInstalled: false, claudeVersion: "2.0.1", claudeVersionOk: false, installedInClaude: false });
    await mount();
    expect(screen.queryByText(/too old/)).toBeNull();
    fireEvent.click(screen.getByTestId("channel-tessary"));
    expect(screen.getByText("Claude Code v2.0.1 too old — need ≥ 2.1.80")).toBeTruthy();
    expect(screen.getByText(/Bun not installed/)).toBeTruthy();
    // The server cannot be installed before its prerequisites are there.
    expect(screen.queryByText("install now")).toBeNull();
  });

  it("installs the channel server, asks again, and shows the core's error when installing fails", async () => {
    host.answer("check_channel_status", { ...ready, installedInClaude: false });
    await mount();
    fireEvent.click(screen.getByTestId("channel-tessary"));
    host.fail("install_channel_to_claude", "claude mcp add exited with 1");
    await act(async () => fireEvent.click(screen.getByText("install now")));
    expect(screen.getByRole("alert").textContent).toBe("claude mcp add exited with 1");

    host.answer("install_channel_to_claude", "installed");
    host.answer("check_channel_status", ready);
    await act(async () => fireEvent.click(screen.getByText("install now")));
    expect(screen.queryByText(/Channel MCP not installed/)).toBeNull();
    expect(host.commands().filter((cmd) => cmd === "check_channel_status")).toHaveLength(2);
  });
});
