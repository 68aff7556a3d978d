import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { IntegrationsPanel } from "./IntegrationsPanel";

async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

describe("IntegrationsPanel", () => {
  let host: FakeHost;
  let installed: boolean;
  beforeEach(async () => {
    await i18n.changeLanguage("en");
    installed = false;
    host = installFakeHost(null);
    host.respond("check_mcp_status", () => ({
      ok: true,
      value: { binaryExists: true, binaryPath: "/home/u/.local/bin/tessary-mcp", installedInClaude: installed },
    }));
    host.answer("detect_agent_versions", [
      { agentId: "claude-code", agentName: "Claude Code", installed: true, version: "2.1.3", binaryPath: "/usr/bin/claude" },
      { agentId: "aider", agentName: "Aider", installed: true, version: null, binaryPath: "/usr/bin/aider" },
      { agentId: "goose", agentName: "Goose", installed: false, version: null, binaryPath: null },
    ]);
  });
  afterEach(() => {
    host.uninstall();
    vi.restoreAllMocks();
  });

  it("lists agents with their version and the capabilities of installed ones", async () => {
    render(<IntegrationsPanel />);
    await flush();
    const claude = document.querySelector<HTMLElement>('[data-agent="claude-code"]')!;
    expect(within(claude).getByText("2.1.3")).toBeTruthy();
    expect([...claude.querySelectorAll(".agent-list__caps .settings-chip")].map((chip) => chip.textContent)).toEqual([
      "MCP",
      "Hooks",
      "Resume",
      "Non-Interactive",
    ]);
    expect(within(document.querySelector<HTMLElement>('[data-agent="aider"]')!).getByText("installed")).toBeTruthy();
    const goose = document.querySelector<HTMLElement>('[data-agent="goose"]')!;
    expect(within(goose).getByText("Not installed")).toBeTruthy();
    expect(goose.querySelector(".agent-list__caps")).toBeNull();
  });

  it("flips to Uninstall only after the status is read again", async () => {
    let finish: (reply: { ok: true; value: string }) => void = () => {};
    host.respond("install_mcp_to_claude", () => new Promise((resolve) => (finish = resolve)));
    render(<IntegrationsPanel />);
    await flush();
    fireEvent.click(screen.getByText("Install to Claude Code"));
    await flush();
    expect(screen.getByTestId("mcp-install").textContent).toBe("Installing...");
    installed = true;
    finish({ ok: true, value: "installed" });
    await flush();
    expect(screen.getByTestId("mcp-install").textContent).toBe("Uninstall from Claude Code");
    expect(host.commands().filter((cmd) => cmd === "check_mcp_status")).toHaveLength(2);
  });

  it("shows a failed install with the core's text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("install_mcp_to_claude", "Failed to write ~/.claude.json: Permission denied");
    render(<IntegrationsPanel />);
    await flush();
    fireEvent.click(screen.getByText("Install to Claude Code"));
    await flush();
    expect(screen.getByTestId("integrations-error").textContent).toBe("Failed to write ~/.claude.json: Permission denied");
  });

  it("opens a guide's file and documentation; Other MCP Clients has neither", async () => {
    render(<IntegrationsPanel />);
    await flush();
    fireEvent.click(screen.getByText("Cursor"));
    expect(screen.getByTestId("guide-config").textContent).toContain('"command": "/home/u/.local/bin/tessary-mcp"');
    fireEvent.click(screen.getByText("Open mcp.json"));
    fireEvent.click(screen.getByText("Documentation"));
    await flush();
    expect(host.posted.find((m) => m.cmd === "open_mcp_config_file")?.args).toEqual({ configPath: "~/.cursor/mcp.json" });
    expect(host.posted.find((m) => m.cmd === "host:shell.open")?.args["url"]).toMatch(/^https:\/\//);
    fireEvent.click(screen.getByText("Other MCP Clients"));
    expect(screen.queryByText(/^Open /)).toBeNull();
    expect(screen.queryByText("Documentation")).toBeNull();
  });
});
