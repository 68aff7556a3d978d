import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { analyseFrontEnd, analyseReach, ComputedNameError, WINDOW_PAGES, type PageReach } from "./permissionsReach";

const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// The walk builds a whole TypeScript program of the pages: give it time on a busy machine.
const WALK_TIMEOUT = 240_000;

describe("window permissions", () => {
  let reach: Record<string, PageReach>;
  beforeAll(() => {
    reach = analyseFrontEnd(uiRoot);
  }, WALK_TIMEOUT);

  interface PermissionSet {
    label: string;
    commands: string[];
    host: string[];
    emit: string[];
    receive: string[];
  }
  const config = JSON.parse(readFileSync(resolve(uiRoot, "../config/permissions.json"), "utf8")) as { windows: PermissionSet[] };

  it("has one set for each window kind, in the pages' order", () => {
    expect(config.windows.map((set) => set.label)).toEqual(WINDOW_PAGES.map((page) => page.label));
  });

  it.each(WINDOW_PAGES.map((page) => [page.label, page.page] as const))(
    "the set of %s names exactly what the page %s reaches",
    (label, page) => {
      const set = config.windows.find((candidate) => candidate.label === label)!;
      const listed = { commands: set.commands, host: set.host, emit: set.emit, receive: set.receive };
      const sorted = (names: string[]) => [...names].sort();
      // A difference here means a page calls something its window may not, or the window may use
      // something no page calls: change the set in config/permissions.json with the page.
      expect({
        commands: sorted(listed.commands),
        host: sorted(listed.host),
        emit: sorted(listed.emit),
        receive: sorted(listed.receive),
      }).toEqual(reach[page]);
    },
  );

  it("lets the main window's settings page alone reset damaged settings", () => {
    const resetting = WINDOW_PAGES.filter((page) => reach[page.page]!.commands.includes("reset_settings"));
    expect(resetting.map((page) => page.label)).toEqual(["main"]);
  });

  it("keeps the terminal, the file system and the keychain out of the small windows", () => {
    for (const page of ["palette", "toast", "diff", "tray-panel"]) {
      expect(reach[page]!.receive.filter((name) => name.startsWith("terminal-"))).toEqual([]);
      expect(reach[page]!.commands).not.toContain("write_to_terminal");
      expect(reach[page]!.commands).not.toContain("read_file_content");
      expect(reach[page]!.host.filter((name) => name.startsWith("host:auth.storage"))).toEqual([]);
    }
  });
});

// A small program of its own: the walk follows imports and uses, not text.
const FIXTURE: Record<string, string> = {
  "bridge.ts": `
    export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      return (globalThis as any).post(cmd, args);
    }
    function tellHost(service: "host:event.listen" | "host:event.unlisten", event: string) {
      return invoke(service, { event });
    }
    export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
      await tellHost("host:event.listen", event);
      void handler;
      return () => void tellHost("host:event.unlisten", event);
    }
    export async function emit(event: string, payload?: unknown): Promise<void> {
      await invoke("host:emit", { event, payload });
    }`,
  "api.ts": `
    import { invoke } from "./bridge";
    export const notesApi = {
      list: () => invoke<string[]>("list_notes"),
      remove: (id: string) => invoke<null>("delete_note", { id }),
    };
    export const HOST = { show: "host:window.show", close: "host:window.close" } as const;
    function call(cmd: string) {
      return invoke(cmd);
    }
    export const win = { show: () => call(HOST.show), close: () => call(HOST.close) };
    export function onlyForAdmin() {
      return invoke("wipe_everything");
    }`,
  "store.ts": `
    import { notesApi } from "./api";
    interface NotesState {
      load(): Promise<void>;
      clear: () => Promise<void>;
    }
    function create<S>(make: () => S): { get: () => S } {
      const state = make();
      return { get: () => state };
    }
    export const useNotes = create<NotesState>(() => ({
      load: async () => void (await notesApi.list()),
      clear: async () => void (await notesApi.remove("all")),
    }));`,
  "events.ts": `
    import { listen } from "./bridge";
    export type Subscription = readonly [event: string, handler: (payload: unknown) => void];
    export async function listenAll(subscriptions: readonly Subscription[]) {
      for (const [event, handler] of subscriptions) await listen(event, handler);
    }
    export const TABLE: readonly Subscription[] = [
      ["run-started", () => {}],
      ["run-ended", () => {}],
    ];
    export function follow(id: number) {
      return listen(\`output:\${id}\`, () => {});
    }`,
  "lazy.ts": `
    import { invoke } from "./bridge";
    export function later() {
      return invoke("loaded_later");
    }`,
  "properties.ts": `
    import { notesApi, win } from "./api";
    void notesApi.list();
    void win.show();`,
  "functions.ts": `
    import { onlyForAdmin, notesApi } from "./api";
    export function neverCalled() {
      void onlyForAdmin();
    }
    void notesApi.remove("x");`,
  "storeUse.ts": `
    import { useNotes } from "./store";
    void useNotes.get().load();`,
  "destructured.ts": `
    import { useNotes } from "./store";
    const { clear } = useNotes.get();
    void clear();`,
  "byKey.ts": `
    import { useNotes } from "./store";
    const action: "load" | "clear" = Math.random() > 0.5 ? "load" : "clear";
    void useNotes.get()[action]();`,
  "spread.ts": `
    import { useNotes } from "./store";
    const copy = { ...useNotes.get() };
    void copy;`,
  "eventsUse.ts": `
    import { emit } from "./bridge";
    import { follow, listenAll, TABLE } from "./events";
    void listenAll(TABLE);
    void follow(3);
    void emit(Math.random() > 0.5 ? "saved" : "discarded");`,
  "dynamic.ts": `
    export async function open() {
      const module = await import("./lazy");
      return module.later();
    }
    void open();`,
  "computed.ts": `
    import { invoke } from "./bridge";
    export function run(name: string) {
      return invoke(name.toLowerCase());
    }
    void run("x");`,
  "handedAround.ts": `
    import { invoke } from "./bridge";
    const call = invoke;
    void call("anything");`,
};

describe("the reach of an entry page", () => {
  let folder: string;
  const options = (entries: string[]) => ({
    rootNames: entries.map((entry) => join(folder, entry)),
    compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext, moduleResolution: ts.ModuleResolutionKind.Bundler, strict: true, noEmit: true, types: [] },
    entries: Object.fromEntries(entries.map((entry) => [entry, join(folder, entry)])),
    bridgeModule: join(folder, "bridge.ts"),
  });

  beforeAll(() => {
    folder = mkdtempSync(join(tmpdir(), "reach-"));
    for (const [name, text] of Object.entries(FIXTURE)) {
      mkdirSync(dirname(join(folder, name)), { recursive: true });
      writeFileSync(join(folder, name), text);
    }
  });
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  const none = { commands: [], host: [], emit: [], receive: [] };
  it("counts each used property, function and action, through wrappers, tables and modules loaded later", () => {
    const pages = analyseReach(
      options(["properties.ts", "functions.ts", "storeUse.ts", "destructured.ts", "byKey.ts", "spread.ts", "eventsUse.ts", "dynamic.ts"]),
    );
    expect(pages).toEqual({
      // Only the two properties used, the host service named through a constant and a wrapper.
      "properties.ts": { ...none, commands: ["list_notes"], host: ["host:window.show"] },
      // A function nothing reachable calls does not count, even in a module the page loads.
      "functions.ts": { ...none, commands: ["delete_note"] },
      // Only the store action used, not its neighbour.
      "storeUse.ts": { ...none, commands: ["list_notes"] },
      // Taken out by destructuring; every action when picked by a key.
      "destructured.ts": { ...none, commands: ["delete_note"] },
      "byKey.ts": { ...none, commands: ["delete_note", "list_notes"] },
      // A copy may be used under another type's names: every action.
      "spread.ts": { ...none, commands: ["delete_note", "list_notes"] },
      // Names in a table passed on, a template head, both branches of a choice; the listener
      // bookkeeping of the bridge itself is no permission.
      "eventsUse.ts": { ...none, host: ["host:emit"], emit: ["discarded", "saved"], receive: ["output:*", "run-ended", "run-started"] },
      "dynamic.ts": { ...none, commands: ["loaded_later"] },
    });
  }, WALK_TIMEOUT);

  it.each([
    ["computed.ts", /computed\.ts:4:\d+: a name computed at run time \(name\.toLowerCase\(\)\)/],
    ["handedAround.ts", /handedAround\.ts:3:\d+: invoke passes names to the host and is used other than by a call/],
  ])("refuses a name it cannot see in %s", (entry, problem) => {
    let thrown: unknown;
    try {
      analyseReach(options([entry]));
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(ComputedNameError);
    expect((thrown as ComputedNameError).problems.join("\n")).toMatch(problem);
  }, WALK_TIMEOUT);
});
