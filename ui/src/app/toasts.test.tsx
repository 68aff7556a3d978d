import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastStack } from "./ToastStack";
import { toast, useToastStore } from "./toastStore";

describe("in-window toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useToastStore.getState().clearAllToasts();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("gives two toasts added at once consecutive ids and keeps them in order", () => {
    const first = toast.success("Copied");
    const second = toast.error("Failed to copy");
    expect(Number(second.replace("toast-", ""))).toBe(Number(first.replace("toast-", "")) + 1);
    expect(useToastStore.getState().toasts.map((t) => [t.type, t.message, t.duration])).toEqual([
      ["success", "Copied", 3000],
      ["error", "Failed to copy", 3000],
    ]);
  });

  it("fades a timed toast 200 ms before its time and then removes it", () => {
    render(<ToastStack />);
    act(() => {
      toast.info("Saved", undefined, 1000);
    });
    const shown = screen.getByTestId("toast");
    act(() => vi.advanceTimersByTime(799));
    expect(shown.className).not.toContain("toast--leaving");
    act(() => vi.advanceTimersByTime(1));
    expect(shown.className).toContain("toast--leaving");
    act(() => vi.advanceTimersByTime(200));
    expect(screen.queryByTestId("toast-stack")).toBeNull();
  });

  it("keeps a toast with duration 0 until it is closed, then fades it out", () => {
    render(<ToastStack />);
    act(() => {
      toast.warning("Unsaved changes", undefined, 0);
    });
    act(() => vi.advanceTimersByTime(60_000));
    expect(screen.getByTestId("toast").getAttribute("data-toast-type")).toBe("warning");

    fireEvent.click(screen.getByTestId("toast-close"));
    expect(screen.getByTestId("toast").className).toContain("toast--leaving");
    act(() => vi.advanceTimersByTime(200));
    expect(useToastStore.getState().toasts).toEqual([]);
  });

  it("runs the action's callback and then dismisses the toast", () => {
    const undo = vi.fn(() => {
      expect(useToastStore.getState().toasts).toHaveLength(1);
    });
    render(<ToastStack />);
    act(() => {
      toast.success("Snippet deleted", { label: "Undo", onClick: undo });
    });
    fireEvent.click(screen.getByTestId("toast-action"));
    expect(undo).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(200));
    expect(useToastStore.getState().toasts).toEqual([]);
  });

  it("removes only the toast whose id is given", () => {
    const keep = toast.info("one", undefined, 0);
    const drop = toast.info("two", undefined, 0);
    useToastStore.getState().removeToast(drop);
    expect(useToastStore.getState().toasts.map((t) => t.id)).toEqual([keep]);
  });
});
