// A window made ahead of time loads its page before any call wants it: its address then carries
// "spare" in its query and names nothing to show. When a call takes the window, the host hands the
// page the call's address (path and query) through `window.__tessaryAddress`; the address is put in
// place in the page's history and whatever waited for it runs. A page loaded at its own address
// runs everything at once.
import { markStartup } from "../lib/startupMarks";

declare global {
  interface Window {
    __tessaryAddress?: (address: string) => boolean;
  }
}

export const SPARE_QUERY_KEY = "spare";

let waiting: Array<() => void> | null = null;

/** Whether the page still waits for the address of the call it is for. */
export function waitsForAddress(): boolean {
  return waiting !== null;
}

/** Runs `run` once the page has its address: now, or when the host hands it over. */
export function whenAddressed(run: () => void): void {
  if (waiting === null) run();
  else waiting.push(run);
}

/** Takes the address of the call (once; a page already addressed refuses another). */
export function takeAddress(address: string): boolean {
  if (waiting === null || !address.startsWith("/")) return false;
  window.history.replaceState(window.history.state, "", address);
  markStartup("address-taken");
  const runs = waiting;
  waiting = null;
  for (const run of runs) run();
  return true;
}

if (typeof window !== "undefined" && new URLSearchParams(window.location.search).has(SPARE_QUERY_KEY)) {
  waiting = [];
  window.__tessaryAddress = takeAddress;
}
