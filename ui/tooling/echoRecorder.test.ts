// The keystroke-to-echo recorder of bench/terminal_pane.py, run in a page with a stand-in pane: it
// is installed once for the idle keys and again for the keys during a flood, and each run's
// samples must be its own keys, one each.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

const benchFile = resolve(dirname(fileURLToPath(import.meta.url)), "../../bench/terminal_pane.py");
const recorderSource = /^ECHO_RECORDER = """\n([\s\S]*?)^"""/m.exec(readFileSync(benchFile, "utf8"))?.[1];

interface BenchWindow {
  __terminalBuffers: Record<string, (which: string) => string[]>;
  __echo: number[];
  __echoArm: () => number;
  __echoStop?: () => void;
  __echoWrapped?: boolean;
  __tessaryEmit: (name: string, payload: unknown) => void;
}

const PROMPT = "%>";
let line = PROMPT; // the pane's cursor line
let frames: FrameRequestCallback[] = [];
const page = window as unknown as BenchWindow;

function install(): void {
  // The driver runs it as the body of a function with the session's id as its argument.
  new Function(recorderSource!).call(window, "s1");
}

function press(key: string): void {
  const textarea = document.querySelector<HTMLTextAreaElement>(".xterm-helper-textarea")!;
  textarea.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
}

function drawFrame(): void {
  const due = frames;
  frames = [];
  for (const run of due) run(performance.now());
}

// A line of keys as the bench types it: each echoed and drawn, then Ctrl+C, a fresh prompt, and
// the recorder armed again for the next line.
function typeLine(keys: string): void {
  for (const key of keys) {
    press(key);
    line += key;
    drawFrame();
  }
  line = PROMPT;
  drawFrame();
  page.__echoArm();
}

// A run of the bench: the recorder installed and armed on the bare prompt, then its lines.
function run(lines: string[]): void {
  install();
  page.__echoArm();
  for (const keys of lines) typeLine(keys);
}

describe("the bench's echo recorder", () => {
  let originalFrame: typeof window.requestAnimationFrame;
  beforeEach(() => {
    originalFrame = window.requestAnimationFrame;
    window.requestAnimationFrame = (run) => {
      frames.push(run);
      return frames.length;
    };
    document.body.innerHTML = `<div data-session-id="s1"><textarea class="xterm-helper-textarea"></textarea></div>`;
    page.__terminalBuffers = { s1: () => [line] };
    page.__tessaryEmit = () => {};
    delete page.__echoWrapped;
    delete page.__echoStop;
    line = PROMPT;
    frames = [];
  });
  afterEach(() => {
    window.requestAnimationFrame = originalFrame;
  });

  it("is found in the bench", () => {
    expect(recorderSource).toBeTruthy();
  });

  it.each([
    ["one line", ["abcde"]],
    ["three lines", ["abcdefghij", "abcdefghij", "abcde"]],
  ])("counts each key of the second run once, after a first run (%s)", (_name, lines) => {
    run(lines);
    expect(page.__echo).toHaveLength(lines.join("").length);
    run(lines); // the flood run: the idle run's recorder must count nothing more
    expect(page.__echo).toHaveLength(lines.join("").length);
  });

  it("does not count keys pressed before its first arming", () => {
    install();
    // The last letters of a command typed just before, handled by the page after the install.
    press("r");
    line += "r";
    drawFrame();
    expect(page.__echo).toHaveLength(0);
    line = PROMPT;
    drawFrame();
    page.__echoArm();
    typeLine("abc");
    expect(page.__echo).toHaveLength(3);
  });
});
