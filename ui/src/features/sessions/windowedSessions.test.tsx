// The sessions panel with the tracker's whole answer shown: it draws a window of the rows, and the
// keyboard, the opened session and the groups keep working across it.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { SessionsPanel } from "./SessionsPanel";
import { SCAN_LIMIT } from "./sessionsModel";

const PROJECTS = ["shop", "blog", "api", "docs"];

/** Sessions newest first, each project holding every fourth one. */
function sessions() {
  return Array.from({ length: SCAN_LIMIT }, (_, i) => {
    const n = String(i).padStart(3, "0");
    const project = PROJECTS[i % PROJECTS.length]!;
    return {
      id: `sess-${n}`,
      agentType: "claude-code",
      projectPath: `/home/u/${project}`,
      projectName: project,
      sessionFile: `/home/u/.claude/projects/${project}/sess-${n}.jsonl`,
      modelName: "claude-sonnet-4",
      estimatedCostUsd: 0.5,
      messageCount: 4,
      startedAt: Date.UTC(2026, 0, 1) - i * 60_000,
      endedAt: Date.UTC(2026, 0, 1) - i * 60_000 + 30_000,
      summary: `task ${n}`,
    };
  });
}

async function flush() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

const rowIds = () => [...document.querySelectorAll<HTMLElement>(".session-row")].map((row) => row.dataset.sessionId);
const focusedRow = () => (document.activeElement as HTMLElement | null)?.closest<HTMLElement>(".session-row")?.dataset.sessionId;

let host: FakeHost;
beforeEach(async () => {
  await i18n.changeLanguage("en");
  host = installFakeHost(null);
  host.answer("scan_agent_sessions", sessions());
  host.answer("get_session_names", {});
  host.answer("get_enriched_session_detail", { info: sessions()[0], messages: [], subagents: [] });
});
afterEach(() => host.uninstall());

describe("the sessions panel with every session shown", { timeout: 60_000 }, () => {
  async function showAll() {
    render(<SessionsPanel onClose={() => undefined} />);
    await flush();
    for (let shown = 0; document.querySelector(".sessions-more"); shown++) {
      expect(shown).toBeLessThan(10);
      fireEvent.click(document.querySelector(".sessions-more")!);
      await flush();
    }
  }

  it("draws a window of the rows, and Up and Down walk past the group headers and the drawn rows", async () => {
    await showAll();
    expect(rowIds().length).toBeGreaterThan(5);
    expect(rowIds().length).toBeLessThan(40);
    // Grouped by project: the first group holds every fourth session.
    expect(rowIds().slice(0, 3)).toEqual(["sess-000", "sess-004", "sess-008"]);

    const main = (id: string) =>
      [...document.querySelectorAll<HTMLElement>(".session-row")].find((row) => row.dataset.sessionId === id)!.querySelector<HTMLElement>(".session-row__main")!;
    expect(rowIds()).not.toContain("sess-196");
    main("sess-000").focus();
    const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
    for (let i = 0; i < 49; i++) press("ArrowDown");
    await waitFor(() => expect(focusedRow()).toBe("sess-196"));
    expect(rowIds()).not.toContain("sess-000");
    press("ArrowDown"); // the last of the first group, then the second group's first
    await waitFor(() => expect(focusedRow()).toBe("sess-001"));
    press("ArrowUp");
    expect(focusedRow()).toBe("sess-196");
  });

  it("comes back from a session's detail to the row that was opened", async () => {
    await showAll();
    const scroller = document.querySelector<HTMLElement>(".sessions-panel__body")!;
    scroller.scrollTop = 62 * 120;
    fireEvent.scroll(scroller);
    await waitFor(() => expect(rowIds()).not.toContain("sess-000"));
    const id = rowIds()[10]!;
    const row = [...document.querySelectorAll<HTMLElement>(".session-row")].find((r) => r.dataset.sessionId === id)!;
    fireEvent.click(row.querySelector(".session-row__main")!);
    await flush();
    expect(document.querySelector(".session-row")).toBeNull();

    // Meanwhile the page scrolled back to the top (the detail is short).
    scroller.scrollTop = 0;
    fireEvent.scroll(scroller);
    const chip = [...document.querySelectorAll<HTMLElement>(".session-chip")].find((c) => c.getAttribute("aria-selected") === "true")!;
    fireEvent.click(chip.querySelector(".session-chip__main")!);
    await flush();
    await waitFor(() => expect(rowIds()).toContain(id));
    expect(screen.getAllByText(/task/).length).toBeLessThan(60);
  });
});
