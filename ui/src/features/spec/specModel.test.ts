import { describe, expect, it } from "vitest";
import {
  ageOf,
  agentTakesInput,
  fixMessage,
  nextStatus,
  panelState,
  parseOverrides,
  parseVerification,
  pasteSafe,
  projectSlug,
  reportItems,
  specMessage,
  specRowTitle,
  type PanelInputs,
} from "./specModel";

const snake = JSON.stringify({
  summary_title: "Login page",
  overall_score: 62,
  items: [
    { spec_item: "Shows a form", status: "met", evidence: "LoginForm.tsx", evidence_source: "diff" },
    { spec_item: "Rejects bad passwords", status: "unmet", evidence: "no check", evidence_source: "both" },
    { spec_item: "Remembers the user", evidence: "cookie set" },
  ],
  extras: ["Added a logo"],
});
const camel = JSON.stringify({
  summaryTitle: "Login page",
  overallScore: 62,
  items: [
    { specItem: "Shows a form", status: "met", evidence: "LoginForm.tsx", evidenceSource: "diff" },
    { specItem: "Rejects bad passwords", status: "unmet", evidence: "no check", evidenceSource: "both" },
    { specItem: "Remembers the user", evidence: "cookie set" },
  ],
  extras: ["Added a logo"],
});

describe("reading a verdict", () => {
  it("reads snake_case and camelCase keys alike, with the defaults for missing fields", () => {
    const fromSnake = parseVerification(snake);
    expect(fromSnake).toEqual(parseVerification(camel));
    expect(fromSnake).toEqual({
      summaryTitle: "Login page",
      overallScore: 62,
      items: [
        { specItem: "Shows a form", status: "met", evidence: "LoginForm.tsx", evidenceSource: "diff" },
        { specItem: "Rejects bad passwords", status: "unmet", evidence: "no check", evidenceSource: "both" },
        { specItem: "Remembers the user", status: "partial", evidence: "cookie set", evidenceSource: "conversation" },
      ],
      extras: ["Added a logo"],
    });
  });

  it.each([
    ["not JSON", "{items: ["],
    ["no items", JSON.stringify({ overall_score: 90 })],
    ["items not an array", JSON.stringify({ items: { 0: {} } })],
    ["an array", "[]"],
    ["empty", ""],
  ])("gives no result for %s", (_name, text) => {
    expect(parseVerification(text)).toBeNull();
  });

  it("defaults a bare verdict: no title, score 0, no extras, unknown status counts as partial", () => {
    expect(parseVerification(JSON.stringify({ items: [{ status: "done" }], extras: "x" }))).toEqual({
      summaryTitle: null,
      overallScore: 0,
      items: [{ specItem: "", status: "partial", evidence: "", evidenceSource: "conversation" }],
      extras: [],
    });
  });
});

describe("status overrides", () => {
  it("cycles unmet → partial → met → unmet, anything else to unmet", () => {
    expect(["unmet", "partial", "met", "weird"].map(nextStatus)).toEqual(["partial", "met", "unmet", "unmet"]);
  });

  it("reads the stored text; a broken text is none", () => {
    expect(parseOverrides('{"1":"met","2":"bogus"}')).toEqual({ "1": "met" });
    expect(parseOverrides(null)).toEqual({});
    expect(parseOverrides("{oops")).toBeNull();
  });

  it("orders unresolved items first and leaves an item overridden to met out of the fix text", () => {
    const parsed = parseVerification(snake)!;
    const { open, passed } = reportItems(parsed, { "2": "met" });
    expect(open.map((entry) => entry.index)).toEqual([1]);
    expect(passed.map((entry) => entry.index)).toEqual([0, 2]);
    expect(fixMessage(parsed, { "2": "met" })).toBe(
      "Please fix the following unresolved spec items:\n\n1. [UNMET] Rejects bad passwords\n   Evidence: no check\n\n",
    );
  });

  it("numbers the fix items among themselves with their effective status", () => {
    const parsed = parseVerification(snake)!;
    expect(fixMessage(parsed, { "0": "partial" })).toBe(
      "Please fix the following unresolved spec items:\n\n" +
        "1. [PARTIAL] Shows a form\n   Evidence: LoginForm.tsx\n\n" +
        "2. [UNMET] Rejects bad passwords\n   Evidence: no check\n\n" +
        "3. [PARTIAL] Remembers the user\n   Evidence: cookie set\n\n",
    );
  });
});

describe("texts for the agent", () => {
  it("wraps the trimmed spec", () => {
    expect(specMessage("\n  ## Do it\n- a\n\n")).toBe("Please implement the following spec:\n\n## Do it\n- a\n\n");
  });

  it("removes paste markers, also ones that form after a removal", () => {
    expect(pasteSafe("a\u001b[201~b\u001b[20\u001b[201~1~c\u001b[200~")).toBe("abc");
  });

  it("writes only to a detected agent that has not completed", () => {
    expect([null, "starting", "running", "idle", "completed"].map(agentTakesInput)).toEqual([false, true, true, true, false]);
  });
});

describe("ages and names", () => {
  const now = 1_000_000_000;
  it.each([
    [0, { key: "justNow" }],
    [59_999, { key: "justNow" }],
    [60_000, { key: "minutesAgo", count: 1 }],
    [3_599_999, { key: "minutesAgo", count: 59 }],
    [3_600_000, { key: "hoursAgo", count: 1 }],
    [86_399_999, { key: "hoursAgo", count: 23 }],
    [3 * 86_400_000, { key: "daysAgo", count: 3 }],
    [-5000, { key: "justNow" }],
  ])("%i ms ago reads %o", (ago, expected) => {
    expect(ageOf(now - ago, now)).toEqual(expected);
  });

  it("names a list row by title, else first non-blank line cut to 50, else nothing", () => {
    expect(specRowTitle({ title: "Mine", contentMd: "x" })).toBe("Mine");
    expect(specRowTitle({ title: null, contentMd: "\n  \n  " + "y".repeat(60) + "\nz" })).toBe("y".repeat(50));
    expect(specRowTitle({ title: " ", contentMd: "  \n" })).toBeNull();
  });

  it("takes the project slug from the last path component", () => {
    expect(["/a/b", "/a/b/", "/", "", null].map(projectSlug)).toEqual(["b", "b", "", "", ""]);
  });
});

describe("which view the panel shows", () => {
  const base: PanelInputs = { sessionId: "s1", verifyingHere: false, hasReport: false, editMode: false, agentState: null, hasContent: false };
  it.each<[string, Partial<PanelInputs>, string]>([
    ["no session beats everything", { sessionId: null, verifyingHere: true, hasReport: true }, "noSession"],
    ["a running verification beats the report", { verifyingHere: true, hasReport: true }, "verifying"],
    ["a report", { hasReport: true, hasContent: true, agentState: "idle" }, "report"],
    ["a report set aside for editing", { hasReport: true, editMode: true, hasContent: true, agentState: "completed" }, "done"],
    ["content with the agent idle", { hasContent: true, agentState: "idle" }, "done"],
    ["content with the agent working", { hasContent: true, agentState: "running" }, "writing"],
    ["content without an agent", { hasContent: true }, "writing"],
    ["nothing yet", { agentState: "completed" }, "empty"],
  ])("%s", (_name, change, expected) => {
    expect(panelState({ ...base, ...change })).toBe(expected);
  });
});
