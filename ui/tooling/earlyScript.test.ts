// @vitest-environment node
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { earlyScript } from "./earlyScript";

describe("the early script of a page", () => {
  let root = "";
  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), "early-script-"));
    mkdirSync(join(root, "src"));
    const page = (entry: string) =>
      `<!doctype html><html><head><title>t</title></head><body><script type="module" src="/src/${entry}"></script></body></html>`;
    writeFileSync(join(root, "index.html"), page("main.ts"));
    writeFileSync(join(root, "other.html"), page("other.ts"));
    writeFileSync(join(root, "src/shared.ts"), "export const asked: string[] = [];\n");
    writeFileSync(join(root, "src/early.ts"), 'import { asked } from "./shared";\nasked.push("early");\n');
    writeFileSync(join(root, "src/main.ts"), 'import "./early";\nimport { asked } from "./shared";\nconsole.log(asked);\n');
    writeFileSync(join(root, "src/other.ts"), 'import { asked } from "./shared";\nconsole.log(asked);\n');
    await build({
      root,
      logLevel: "silent",
      configFile: false,
      plugins: [earlyScript("early", "index.html")],
      build: {
        outDir: "dist",
        modulePreload: false,
        rollupOptions: {
          input: { main: join(root, "index.html"), other: join(root, "other.html"), early: join(root, "src/early.ts") },
        },
      },
    });
  }, 60_000);
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  it("heads its page as an async module script of its own, naming the emitted file", () => {
    const html = readFileSync(join(root, "dist/index.html"), "utf8");
    const head = html.slice(html.indexOf("<head>"), html.indexOf("</head>"));
    const scripts = [...head.matchAll(/<script\b[^>]*src="([^"]+)"[^>]*>/g)];
    expect(scripts).toHaveLength(2);
    expect(scripts[0]![0]).toMatch(/type="module" async/);
    expect(scripts[0]![1]).toMatch(/^\/assets\/early-[\w-]+\.js$/);
    expect(existsSync(join(root, "dist", scripts[0]![1]!))).toBe(true);
    // The page's entry imports the same file, so the module runs once.
    const entry = readFileSync(join(root, "dist", scripts[1]![1]!), "utf8");
    expect(entry).toContain(scripts[0]![1]!.replace("/assets/", "./"));
  });

  it("leaves the other pages alone", () => {
    expect(readFileSync(join(root, "dist/other.html"), "utf8")).not.toContain("early");
  });
});
