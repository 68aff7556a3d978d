import { describe, expect, it, vi } from "vitest";
import type { JsonRecord } from "../../lib/api/types";
import type { ScheduledCommand } from "./schedulerStore";
import {
  FLOW_TEMPLATES,
  createFromTemplate,
  dropPlacement,
  flowLinks,
  groupMembers,
  plusPlacement,
  quickCreatePlacement,
  removeFromFlow,
  type ScheduleWriter,
} from "./flowModel";

function schedule(id: string, extra: Partial<ScheduledCommand> = {}): ScheduledCommand {
  return { id, name: id, command: `echo ${id}`, isEnabled: true, ...extra };
}

/** A scheduler store stand-in: keeps schedules, records every write, refuses what it is told to. */
function fakeStore(refuseNames: string[] = [], refuseUpdates: string[] = []) {
  const schedules = new Map<string, ScheduledCommand>();
  const writes: Array<[string, string, JsonRecord?]> = [];
  let next = 1;
  let error: string | null = null;
  const writer: ScheduleWriter = {
    async createSchedule(input) {
      writes.push(["create", String(input.name), input]);
      if (refuseNames.includes(String(input.name))) {
        error = `refused ${String(input.name)}`;
        return null;
      }
      const created = { ...(input as unknown as ScheduledCommand), id: `s${next++}`, isEnabled: true };
      schedules.set(created.id, created);
      return created;
    },
    async updateSchedule(id, input) {
      writes.push(["update", id, input]);
      if (refuseUpdates.includes(id) || !schedules.has(id)) {
        error = `cannot update ${id}`;
        return null;
      }
      const updated = { ...schedules.get(id)!, ...(input as Partial<ScheduledCommand>) };
      schedules.set(id, updated);
      return updated;
    },
    async toggleSchedule(id) {
      writes.push(["toggle", id]);
      const current = schedules.get(id)!;
      const toggled = { ...current, isEnabled: !current.isEnabled };
      schedules.set(id, toggled);
      return toggled;
    },
  };
  return { writer, schedules, writes, lastError: () => error };
}

describe("flow links", () => {
  it.each([
    ["success and failure inside the group", ["a", "b", "c"], { a: ["b", "c"] }, ["a-success-b", "a-failure-c"]],
    ["a link to another group is not drawn", ["a", "b"], { a: ["x", "b"] }, ["a-failure-b"]],
    ["no links", ["a"], {}, []],
  ] as const)("%s", (_name, ids, links, expected) => {
    const members = ids.map((id) => {
      const [success, failure] = (links as Record<string, readonly string[]>)[id] ?? [];
      return schedule(id, { onSuccessScheduleId: success ?? null, onFailureScheduleId: failure ?? null });
    });
    expect(flowLinks(members).map((l) => l.id)).toEqual(expected);
  });

  it("keeps store order and only the group's schedules", () => {
    const all = [schedule("a", { flowGroupId: "g" }), schedule("b"), schedule("c", { flowGroupId: "g" }), schedule("d", { flowGroupId: "h" })];
    expect(groupMembers(all, "g").map((s) => s.id)).toEqual(["a", "c"]);
    expect(groupMembers(all, null)).toEqual([]);
  });
});

describe("placement", () => {
  it.each([
    [0, 0, 0],
    [1, 260, 0],
    [2, 520, 0],
    [3, 0, 160],
    [7, 260, 320],
  ])("the plus button puts member %i at (%i, %i)", (count, x, y) => {
    expect(plusPlacement(count)).toEqual({ flowX: x, flowY: y });
  });

  it("quick create lines up along the top row", () => {
    expect(quickCreatePlacement(3)).toEqual({ flowX: 780, flowY: 0 });
  });

  it.each([
    [{ x: 150, y: 130 }, { flowX: 50, flowY: 30 }],
    [{ x: 99, y: 130 }, null],
    [{ x: 150, y: 601 }, null],
  ])("a drop at %o lands at %o (screen offset from the canvas area)", (point, expected) => {
    expect(dropPlacement(point, { left: 100, top: 100, right: 900, bottom: 600 })).toEqual(expected);
  });
});

describe("remove from flow", () => {
  it("clears membership and own links, then the links to it from any group", async () => {
    const store = fakeStore();
    const all = [
      schedule("a", { flowGroupId: "g", onSuccessScheduleId: "b", onFailureScheduleId: "b" }),
      schedule("b", { flowGroupId: "g", onSuccessScheduleId: "c" }),
      schedule("c", { flowGroupId: "g" }),
      schedule("x", { flowGroupId: "h", onFailureScheduleId: "b" }),
      schedule("y", { onSuccessScheduleId: "c" }),
    ];
    for (const s of all) store.schedules.set(s.id, s);
    expect(await removeFromFlow(store.writer, "b", all)).toBe(true);
    expect(store.writes).toEqual([
      ["update", "b", { flowGroupId: "", onSuccessScheduleId: "", onFailureScheduleId: "" }],
      ["update", "a", { onSuccessScheduleId: "", onFailureScheduleId: "" }],
      ["update", "x", { onFailureScheduleId: "" }],
    ]);
  });

  it("a refused first write stops there and says so", async () => {
    const store = fakeStore([], ["b"]);
    const all = [schedule("a", { onSuccessScheduleId: "b" }), schedule("b")];
    for (const s of all) store.schedules.set(s.id, s);
    expect(await removeFromFlow(store.writer, "b", all)).toBe(false);
    expect(store.writes).toHaveLength(1);
  });
});

describe("templates", () => {
  it("offers the four templates with commands that run on this system", () => {
    expect(FLOW_TEMPLATES.map((t) => t.id)).toEqual(["git-deploy", "db-backup", "health-monitor", "ai-pipeline"]);
    const health = FLOW_TEMPLATES[2]!;
    expect(health.steps.map((s) => s.command).join("\n")).not.toContain("memory_pressure");
    expect(health.steps[1]!.command).toContain("free -m");
    expect(health.steps[2]!.command).toMatch(/^curl -sf http:\/\/127\.0\.0\.1:3000\/health > \/dev\/null$/);
  });

  it("creates every step switched off, in the group, placed, then links what exists", async () => {
    const store = fakeStore();
    const group = vi.fn(async () => ({ id: "g1", name: "Git Auto Deploy" }));
    const result = await createFromTemplate(FLOW_TEMPLATES[0]!, store.writer, group, store.lastError);
    expect(result).toEqual({ groupId: "g1", groupName: "Git Auto Deploy", missing: [] });
    const made = [...store.schedules.values()];
    expect(made.map((s) => [s.name, s.isEnabled, s.flowGroupId, s.flowX, s.flowY, s.cronExpression])).toEqual([
      ["Pull Code", false, "g1", 0, 0, "0 */2 * * *"],
      ["Build", false, "g1", 0, 160, "0 0 * * *"],
      ["Deploy", false, "g1", 0, 320, "0 0 * * *"],
      ["Notify Error", false, "g1", 260, 160, "0 0 * * *"],
    ]);
    expect(made.map((s) => [s.onSuccessScheduleId, s.onFailureScheduleId])).toEqual([
      ["s2", "s4"],
      ["s3", "s4"],
      [undefined, undefined],
      [undefined, undefined],
    ]);
  });

  it("a step that cannot be created is named and left out of the links", async () => {
    const store = fakeStore(["Build"]);
    const result = await createFromTemplate(FLOW_TEMPLATES[0]!, store.writer, async () => ({ id: "g1" }), store.lastError);
    expect(result?.missing).toEqual(["Build"]);
    const byName = new Map([...store.schedules.values()].map((s) => [s.name, s]));
    expect(byName.get("Pull Code")).toMatchObject({ onFailureScheduleId: byName.get("Notify Error")!.id });
    expect(byName.get("Pull Code")!.onSuccessScheduleId).toBeUndefined();
    expect(store.writes.filter(([kind]) => kind === "update")).toHaveLength(1);
  });

  it("makes no step when the group cannot be made", async () => {
    const store = fakeStore();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const result = await createFromTemplate(
      FLOW_TEMPLATES[1]!,
      store.writer,
      async () => {
        throw new Error("disk full");
      },
      store.lastError,
    );
    expect(result).toBeNull();
    expect(store.writes).toEqual([]);
  });
});
