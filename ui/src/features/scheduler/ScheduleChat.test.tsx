import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { useSchedulerStore } from "./schedulerStore";
import { ScheduleChat, TAKING_LONGER_MS } from "./ScheduleChat";
import { useScheduleChatStore } from "./scheduleChatStore";

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

let host: FakeHost;
beforeEach(async () => {
  await i18n.changeLanguage("en");
  localStorage.clear();
  host = installFakeHost(null);
  host.answer("get_flow_groups", []);
  host.answer("detect_agent_versions", [
    { agentId: "claude-code", installed: true },
    { agentId: "codex-cli", installed: false },
  ]);
  useSchedulerStore.setState({ schedules: [], error: null });
  useScheduleChatStore.setState({ messages: [], isLoading: false, isOpen: false, error: null, provider: "api" });
});
afterEach(() => {
  host.uninstall();
  vi.useRealTimers();
});

describe("schedule assistant panel", () => {
  it("sends on Shift+Return only, says it takes a while after 5 s, and Escape aborts", async () => {
    host.respond("byok_chat", () => new Promise(() => {}));
    render(<ScheduleChat />);
    await flush();
    const input = screen.getByTestId("chat-input") as HTMLTextAreaElement;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "  backup at two  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(host.commands()).not.toContain("byok_chat");

    vi.useFakeTimers();
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    await flush();
    expect(input.value).toBe("");
    expect(input.disabled).toBe(true);
    expect(input.placeholder).toBe("Thinking...");
    expect(screen.getByTestId("chat-message-user").textContent).toBe("backup at two");
    expect(screen.queryByText("This may take a moment...")).toBeNull();
    act(() => vi.advanceTimersByTime(TAKING_LONGER_MS));
    expect(screen.getByText("This may take a moment...")).toBeTruthy();

    fireEvent.keyDown(input, { key: "Escape" });
    expect(useScheduleChatStore.getState().isLoading).toBe(false);
    expect(screen.queryByTestId("chat-message-user")).toBeNull();
  });

  it("offers only installed agents, and a card shows what it would write and its outcome", async () => {
    useSchedulerStore.setState({ schedules: [{ id: "s1", name: "Backup", command: "tar", isEnabled: true }] });
    useScheduleChatStore.setState({
      isOpen: true,
      messages: [
        {
          id: "a1",
          role: "assistant",
          content: "Changing it.",
          timestamp: 1,
          action: { type: "update", scheduleId: "s1", data: { command: "tar czf /backup/home.tgz ~", retryCount: 3, onSuccessScheduleId: "" } },
          actionStatus: "pending",
        },
      ],
    });
    host.fail("update_schedule", "Cron expression invalid");
    render(<ScheduleChat />);
    await flush();
    fireEvent.click(screen.getByTestId("chat-provider"));
    expect((screen.getByTestId("chat-provider-claude") as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByTestId("chat-provider-codex") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("chat-provider-codex").textContent).toContain("Not installed");
    fireEvent.click(screen.getByTestId("chat-provider-claude"));
    expect(useScheduleChatStore.getState().provider).toBe("claude");

    const card = screen.getByTestId("chat-action-card");
    expect(card.textContent).toContain("Command: tar czf /backup/home.tgz ~");
    expect(card.textContent).toContain("Retry count: 3");
    expect(card.textContent).toContain("On Success → trigger: None");
    fireEvent.click(screen.getByTestId("chat-confirm"));
    await flush();
    expect(card.dataset.status).toBe("error");
    expect(card.textContent).toContain("Cron expression invalid");
  });
});
