import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../test/fakeHost";

// The early modules of the two pages that windows made ahead of time load: each asks for its
// content only once the page has the address of a call, and for that address's content.
const PAGES = [
  {
    early: () => import("../entries/diffEarly"),
    path: "/diff",
    address: "/diff?repo=%2Fhome%2Fada%2Fmy%20project&file=src%2Fa.txt",
    asked: { cmd: "get_git_diff", args: { repoRoot: "/home/ada/my project", filePath: "src/a.txt" } },
  },
  {
    early: () => import("../entries/fileViewerEarly"),
    path: "/file-viewer",
    address: "/file-viewer?file=%2Fhome%2Fada%2Fnotes.txt",
    asked: { cmd: "read_file_content", args: { path: "/home/ada/notes.txt" } },
  },
];

describe("a page made ahead of time", () => {
  let host: FakeHost | null = null;

  afterEach(() => {
    host?.uninstall();
    delete window.__tessaryAddress;
    window.history.replaceState(null, "", "/");
    vi.resetModules();
  });

  async function load(address: string, early: () => Promise<unknown>) {
    window.history.replaceState(null, "", address);
    host = installFakeHost();
    vi.resetModules();
    await early();
    return host;
  }

  it.each(PAGES)("$path asks for nothing until it has a call's address, then for that", async (page) => {
    const fake = await load(`${page.path}?spare=1`, page.early);
    expect(fake.posted).toEqual([]);
    const { waitsForAddress } = await import("./pageAddress");
    expect(waitsForAddress()).toBe(true);

    expect(window.__tessaryAddress?.(page.address)).toBe(true);
    expect(window.location.pathname + window.location.search).toBe(page.address);
    expect(waitsForAddress()).toBe(false);
    await vi.waitFor(() => expect(fake.posted[0]).toMatchObject(page.asked));

    // An address is taken once: a page never changes to another call's content.
    const asked = fake.posted.length;
    expect(window.__tessaryAddress?.(`${page.path}?file=%2Fother`)).toBe(false);
    expect(window.location.pathname + window.location.search).toBe(page.address);
    await Promise.resolve();
    expect(fake.posted.length).toBe(asked);
  });

  it.each(PAGES)("$path loaded at its own address asks at once and takes no other", async (page) => {
    const fake = await load(page.address, page.early);
    await vi.waitFor(() => expect(fake.posted[0]).toMatchObject(page.asked));
    expect(window.__tessaryAddress).toBeUndefined();
  });
});
