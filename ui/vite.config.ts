// Build of the embedded front end: one HTML file per window kind, everything emitted under dist/
// with hashed asset names so the host can serve it from its compiled-in asset table.
import { execFileSync } from "node:child_process";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { earlyScript } from "./tooling/earlyScript";
import { permissionsReach } from "./tooling/permissionsReach";
import { strictPagesCheck } from "./tooling/strictPagesCheck";
import { woff2Only } from "./tooling/woff2Only";

const root = fileURLToPath(new URL(".", import.meta.url));

/** The commit the scripts are built from: the release crash reports name. */
function commitId(): string {
  try {
    return execFileSync("git", ["rev-parse", "HEAD"], { cwd: root, stdio: ["ignore", "pipe", "ignore"] }).toString().trim();
  } catch {
    return "";
  }
}

export default defineConfig({
  plugins: [woff2Only(), react(), earlyScript("main-early", "index.html"), earlyScript("diff-early", "diff.html"),
    earlyScript("file-viewer-early", "file-viewer.html"), strictPagesCheck(), permissionsReach()],
  base: "/",
  define: { __TESSARY_RELEASE__: JSON.stringify(commitId()) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and images are served from the asset table like every other file; never inline them
    // as data: URLs, which the page's content security policy refuses.
    assetsInlineLimit: 0,
    // No module preload links: the entry already names every module it needs at its top, so they
    // are fetched in parallel as soon as it arrives, and the web view would fetch a preloaded
    // module a second time when it is imported. A lazily loaded page still brings its style sheets.
    modulePreload: false,
    rollupOptions: {
      input: {
        main: resolve(root, "index.html"),
        // The main page's first request, sent while the rest of its scripts load.
        "main-early": resolve(root, "src/entries/mainEarly.ts"),
        palette: resolve(root, "palette.html"),
        toast: resolve(root, "toast.html"),
        "tray-panel": resolve(root, "tray-panel.html"),
        "file-viewer": resolve(root, "file-viewer.html"),
        diff: resolve(root, "diff.html"),
        // The diff and file-viewer pages' first requests, sent while the rest of their scripts load.
        "diff-early": resolve(root, "src/entries/diffEarly.ts"),
        "file-viewer-early": resolve(root, "src/entries/fileViewerEarly.ts"),
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}", "tooling/**/*.test.ts"],
    // Room for a machine busy with other work: these bound a test that hangs, they time nothing.
    testTimeout: 30_000,
  },
});
