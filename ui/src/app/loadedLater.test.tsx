import { act, render, screen } from "@testing-library/react";
import { Suspense, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { loadedLater } from "./loadedLater";

interface PageProps {
  word: string;
}

function Page({ word }: PageProps) {
  const [count, setCount] = useState(0);
  return (
    <button type="button" onClick={() => setCount(count + 1)}>
      {word} {count}
    </button>
  );
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const inSuspense = (children: React.ReactNode) => <Suspense fallback={<p>loading</p>}>{children}</Suspense>;

describe("loadedLater", () => {
  it("draws a component whose code was loaded ahead in the first render, never its fallback", async () => {
    const page = loadedLater<PageProps>(() => Promise.resolve(Page));
    await page.load();
    render(inSuspense(<page.Component word="ready" />));
    // No await: the content is there in the render's own commit.
    expect(screen.getByRole("button").textContent).toBe("ready 0");
    expect(screen.queryByText("loading")).toBeNull();
  });

  it("suspends until the code arrives when it was not loaded ahead, then keeps the mounted page's state", async () => {
    const arrival = deferred<typeof Page>();
    const importer = vi.fn(() => arrival.promise);
    const page = loadedLater<PageProps>(importer);
    const { rerender } = render(inSuspense(<page.Component word="late" />));
    expect(screen.getByText("loading")).toBeTruthy();
    await act(async () => arrival.resolve(Page));
    const button = await screen.findByRole("button");
    act(() => button.click());
    expect(button.textContent).toBe("late 1");
    // A later render of the same mount keeps its state although the code is now here.
    rerender(inSuspense(<page.Component word="late" />));
    expect(screen.getByRole("button").textContent).toBe("late 1");
    await page.load();
    expect(importer).toHaveBeenCalledTimes(1);
  });

  it("tries a failed load again on the next call", async () => {
    const importer = vi
      .fn<() => Promise<typeof Page>>()
      .mockRejectedValueOnce(new Error("chunk missing"))
      .mockResolvedValueOnce(Page);
    const page = loadedLater<PageProps>(importer);
    await expect(page.load()).rejects.toThrow("chunk missing");
    await expect(page.load()).resolves.toBe(Page);
    render(inSuspense(<page.Component word="again" />));
    expect(screen.getByRole("button").textContent).toBe("again 0");
  });
});
