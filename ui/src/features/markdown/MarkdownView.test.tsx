import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { headingAnchor, tocEntries } from "./markdownModel";
import { MarkdownView } from "./MarkdownView";
import { DIAGRAM_TIMEOUT_MS } from "./MermaidBlock";

const mermaid = vi.hoisted(() => ({
  initialize: vi.fn(),
  render: vi.fn<(id: string, code: string) => Promise<{ svg: string }>>(),
}));
vi.mock("mermaid", () => ({ default: mermaid }));

declare global {
  interface Window {
    __pwned?: boolean;
  }
}

describe("MarkdownView with hostile content", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
    delete window.__pwned;
  });
  afterEach(() => host.uninstall());

  it.each([
    ["a script element", "<script>window.__pwned = true</script>"],
    ["an image with onerror", '<img src="x" onerror="window.__pwned = true">'],
    ["raw HTML blocks", '<div onclick="window.__pwned = true">click</div><iframe src="javascript:window.__pwned=true"></iframe>'],
    ["a javascript: link", "[click](javascript:window.__pwned=true)"],
    ["a data: link", "[click](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)"],
    ["an image with a javascript: source", "![x](javascript:window.__pwned=true)"],
  ])("renders %s inert", async (_, content) => {
    const { container } = render(<MarkdownView content={content} />);
    await act(async () => {});
    expect(container.querySelector("script, iframe, [onerror], [onclick]")).toBeNull();
    for (const element of container.querySelectorAll("[href], [src]")) {
      expect(element.getAttribute("href") ?? element.getAttribute("src")).not.toMatch(/^(javascript|data:text)/i);
    }
    for (const link of container.querySelectorAll("a, span.md-link")) (link as HTMLElement).click();
    expect(window.__pwned).toBeUndefined();
    expect(host.posted).toEqual([]);
  });

  it("opens http, https and mailto links (autolinks too) only through the desktop's handler", async () => {
    render(<MarkdownView content={"[site](https://example.com/a) and www.example.org and <mailto:me@example.com>"} />);
    const links = screen.getAllByRole("link");
    expect(links.map((link) => link.getAttribute("rel"))).toEqual(["noopener noreferrer", "noopener noreferrer", "noopener noreferrer"]);
    for (const link of links) link.click();
    await act(async () => {});
    expect(host.posted).toEqual([
      { cmd: "host:shell.open", args: { url: "https://example.com/a" } },
      { cmd: "host:shell.open", args: { url: "http://www.example.org" } },
      { cmd: "host:shell.open", args: { url: "mailto:me@example.com" } },
    ]);
  });

  it("loads images of its own origin and data addresses; others become links", () => {
    const { container } = render(
      <MarkdownView content={"![own](/assets/a.png) ![inline](data:image/png;base64,iVBORw0KGgo=) ![tracker](https://evil.example/p.gif)"} />,
    );
    expect([...container.querySelectorAll("img")].map((img) => img.getAttribute("src"))).toEqual([
      "/assets/a.png",
      "data:image/png;base64,iVBORw0KGgo=",
    ]);
    expect(screen.getByRole("link", { name: "tracker" }).getAttribute("href")).toBe("https://evil.example/p.gif");
  });

  it("keeps a single line break and draws GitHub tables, strike-through and task lists", () => {
    const { container } = render(<MarkdownView content={"one\ntwo\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [x] done"} />);
    expect(container.querySelector("p br")).not.toBeNull();
    expect(container.querySelector(".md-table-wrap table td")?.textContent).toBe("1");
    expect(container.querySelector("del")?.textContent).toBe("gone");
    expect(container.querySelector('input[type="checkbox"]')).not.toBeNull();
  });
});

describe("the table of contents", () => {
  it("reads headings of level one to four from raw lines, fenced ones too", () => {
    const content = "# Title\n## Set up: the *fast* way\n```\n# inside code\n```\n##### too deep\n#no space\n### `npm` [link]";
    expect(tocEntries(content)).toEqual([
      { id: "title", level: 1, text: "Title" },
      { id: "set-up-the-fast-way", level: 2, text: "Set up: the fast way" },
      { id: "inside-code", level: 1, text: "inside code" },
      { id: "npm-link", level: 3, text: "npm link" },
    ]);
  });

  it.each([
    ["Set up: the fast way", "set-up-the-fast-way"],
    ["A  --  B", "a-b"],
    ["安裝 步驟", "安裝-步驟"],
  ])("anchors %j as %j", (text, anchor) => {
    expect(headingAnchor(text)).toBe(anchor);
  });

  it("gives headings their anchors and hands the entries to the latest callback", () => {
    const first = vi.fn();
    const latest = vi.fn();
    const { container, rerender } = render(<MarkdownView content={"## Set up: the *fast* way"} onTocEntries={first} />);
    expect(container.querySelector("h2")?.id).toBe("set-up-the-fast-way");
    rerender(<MarkdownView content={"# Other"} onTocEntries={latest} />);
    expect(latest).toHaveBeenLastCalledWith([{ id: "other", level: 1, text: "Other" }]);
  });
});

describe("mermaid diagrams", () => {
  beforeEach(async () => {
    await i18n.changeLanguage("en");
    mermaid.render.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  it("draws a diagram with the strict dark set-up", async () => {
    mermaid.render.mockResolvedValue({ svg: '<svg data-testid="diagram"></svg>' });
    render(<MarkdownView content={"```mermaid\ngraph TD; A-->B\n```"} />);
    await screen.findByTestId("diagram");
    expect(mermaid.initialize).toHaveBeenCalledWith(expect.objectContaining({ startOnLoad: false, theme: "dark", securityLevel: "strict" }));
    expect(mermaid.render.mock.calls[0]![1]).toBe("graph TD; A-->B");
  });

  it("shows invalid syntax above the code", async () => {
    mermaid.render.mockRejectedValue(new Error("Parse error on line 1"));
    render(<MarkdownView content={"```mermaid\nnot a diagram\n```"} />);
    expect((await screen.findByRole("alert")).textContent).toBe("Invalid diagram syntax");
    expect(screen.getByText("not a diagram").tagName).toBe("CODE");
  });

  it("gives up after three seconds and drops the late result", async () => {
    vi.useFakeTimers();
    let finish: (value: { svg: string }) => void = () => {};
    mermaid.render.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    const { container } = render(<MarkdownView content={"```mermaid\ngraph LR; A-->B\n```"} />);
    expect(screen.getByRole("status").textContent).toBe("Rendering diagram...");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(DIAGRAM_TIMEOUT_MS);
    });
    expect(screen.getByRole("alert").textContent).toBe("Diagram too complex (timeout)");
    await act(async () => finish({ svg: "<svg id='late'></svg>" }));
    expect(container.querySelector("#late")).toBeNull();
  });
});
