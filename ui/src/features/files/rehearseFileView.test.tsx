import { afterEach, describe, expect, it, vi } from "vitest";

// A file viewer made ahead of time draws a file while it waits: out of the page, without a tab,
// and no more once the page has a call's address.
describe("the rehearsal of a waiting file viewer", () => {
  const acting = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  const wasActing = acting.IS_REACT_ACT_ENVIRONMENT;

  afterEach(() => {
    acting.IS_REACT_ACT_ENVIRONMENT = wasActing;
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete window.__tessaryAddress;
    window.history.replaceState(null, "", "/");
    document.body.innerHTML = "";
    vi.resetModules();
  });

  it("draws out of the page, opens no tab, and stops once the page has its address", async () => {
    // The rehearsal draws as the page does, outside any test's act().
    acting.IS_REACT_ACT_ENVIRONMENT = false;
    window.history.replaceState(null, "", "/file-viewer?spare=1");
    vi.resetModules();
    vi.useFakeTimers();
    const { takeAddress } = await import("../../app/pageAddress");
    const { rehearseFileView } = await import("./rehearseFileView");
    const { useFileTabStore } = await import("./fileTabStore");
    const made = vi.spyOn(document, "createElement");

    rehearseFileView();
    await vi.advanceTimersByTimeAsync(150);
    expect(made.mock.calls.some(([tag]) => tag === "li")).toBe(true);
    expect(document.body.innerHTML).toBe("");
    expect(useFileTabStore.getState().tabs).toEqual([]);

    expect(takeAddress("/file-viewer?file=%2Fhome%2Fada%2Fnotes.md")).toBe(true);
    made.mockClear();
    await vi.runAllTimersAsync();
    expect(made).not.toHaveBeenCalled();
    expect(document.body.innerHTML).toBe("");
    // The first import of the Markdown renderer takes seconds on a loaded machine.
  }, 60_000);
});
