import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastPage } from "./ToastPage";

function openAt(search: string) {
  window.history.replaceState(null, "", `/toast${search}`);
  return render(<ToastPage />);
}

describe("toast window page", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] }));
  afterEach(() => {
    vi.useRealTimers();
    window.history.replaceState(null, "", "/");
  });

  it("shows Notification in the success style when opened without a query", () => {
    openAt("");
    const pill = screen.getByTestId("toast-pill");
    expect(pill.textContent).toBe("Notification");
    expect(pill.getAttribute("data-toast-type")).toBe("success");
    expect(pill.querySelector("svg")).not.toBeNull();
  });

  it.each([
    ["?message=Copied%20to%20clipboard&type=success", "Copied to clipboard", "success", true],
    ["?message=Disk%20%26%20cache%20full&type=warning", "Disk & cache full", "warning", true],
    ["?message=Paste%20failed&type=error", "Paste failed", "error", true],
    ["?message=Heads%20up&type=info", "Heads up", "info", true],
    ["?message=Still%20shown&type=party", "Still shown", "unknown", false],
    ["?message=&type=error", "Notification", "error", true],
  ])("%s shows %j as %s", (search, message, kind, hasIcon) => {
    openAt(search);
    const pill = screen.getByTestId("toast-pill");
    expect(pill.textContent).toBe(message);
    expect(pill.getAttribute("data-toast-type")).toBe(kind);
    expect(pill.querySelector("svg") !== null).toBe(hasIcon);
  });

  it("fades in on the first frame and out after 1200 ms", () => {
    openAt("?message=Copied&type=success");
    const pill = screen.getByTestId("toast-pill");
    expect(pill.getAttribute("data-phase")).toBe("entering");
    act(() => vi.advanceTimersToNextFrame()); // one frame: 16 ms after mount
    expect(pill.getAttribute("data-phase")).toBe("shown");
    act(() => vi.advanceTimersByTime(1199 - 16));
    expect(pill.getAttribute("data-phase")).toBe("shown");
    act(() => vi.advanceTimersByTime(1));
    expect(pill.getAttribute("data-phase")).toBe("leaving");
  });

  it("makes the document transparent while mounted and restores it afterwards", () => {
    const root = document.createElement("div");
    root.id = "root";
    document.body.appendChild(root);
    const view = openAt("?message=Hi");
    for (const element of [document.documentElement, document.body, root]) {
      expect(element.classList.contains("toast-window")).toBe(true);
    }
    view.unmount();
    for (const element of [document.documentElement, document.body, root]) {
      expect(element.classList.contains("toast-window")).toBe(false);
    }
    root.remove();
  });

  it.each([
    ["with a compositor", undefined, false],
    ["without a compositor", true, true],
  ])("%s: the card fills the window: %s", (_screen, noCompositor, opaque) => {
    window.__tessaryNoCompositor = noCompositor;
    try {
      const view = openAt("?message=Copied");
      const page = screen.getByTestId("toast-page");
      expect(page.classList.contains("toast-page--opaque")).toBe(opaque);
      expect(document.documentElement.classList.contains("toast-window")).toBe(true);
      expect(document.documentElement.classList.contains("toast-window--opaque")).toBe(opaque);
      view.unmount();
      expect(document.documentElement.classList.contains("toast-window--opaque")).toBe(false);
    } finally {
      delete window.__tessaryNoCompositor;
    }
  });
});
