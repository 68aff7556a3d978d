// Milestones of a page's start-up, kept as performance marks (the first of each name only). When
// the host runs with its start-up trace on it sets `__tessaryStartupTrace`, and each milestone is
// also written to the console with its wall-clock time, which the benchmarks read.

declare global {
  interface Window {
    __tessaryStartupTrace?: boolean;
  }
}

export function markStartup(name: string): void {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  if (performance.getEntriesByName(name, "mark").length > 0) return;
  performance.mark(name);
  if (typeof window !== "undefined" && window.__tessaryStartupTrace) {
    console.info(`tessary-page: ${name} ${(performance.timeOrigin + performance.now()).toFixed(1)}`);
  }
}

/** Marks `name` once the page has drawn what is on it now (the frame after the next one). */
export function markStartupPainted(name: string): void {
  if (typeof requestAnimationFrame !== "function") return;
  requestAnimationFrame(() => requestAnimationFrame(() => markStartup(name)));
}

// This module is the entry's first import: it runs once every start-up script has arrived.
markStartup("scripts-loaded");
