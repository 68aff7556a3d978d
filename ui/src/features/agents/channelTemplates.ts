// Role templates of a channel layout: four built in, and the user's own in the
// `channelRoleTemplates` setting (JSON text of an array; unreadable text counts as none).
import { useSettingsStore } from "../settings/settingsStore";

export interface ChannelRoleSlot {
  role: string;
  description: string;
}

export interface ChannelRoleTemplate {
  id: string;
  name: string;
  supervisor: ChannelRoleSlot;
  workers: ChannelRoleSlot[];
  workerCount: number;
}

/** A built-in template: `name` is a translation key under channelSetup.templates. */
export const CHANNEL_ROLE_TEMPLATES: readonly ChannelRoleTemplate[] = [
  {
    id: "feature-dev",
    name: "featureDev",
    workerCount: 3,
    supervisor: {
      role: "Project Manager",
      description:
        "Break down requirements into clear specs, dispatch tasks to workers, review their output, and integrate the results into a coherent deliverable.",
    },
    workers: [
      { role: "Coder", description: "Implement features according to the spec. Write clean, well-structured code. Focus on functionality and correctness." },
      {
        role: "Reviewer",
        description:
          "Critically review code for bugs, security issues, performance problems, and design flaws. Be strict and thorough. Never approve code you are not confident in.",
      },
      {
        role: "QA Tester",
        description:
          "Test the implementation by actually running commands, checking outputs, and verifying edge cases. Report failures with clear reproduction steps.",
      },
    ],
  },
  {
    id: "code-review",
    name: "codeReview",
    workerCount: 2,
    supervisor: {
      role: "Review Lead",
      description: "Coordinate a comprehensive code review. Assign each reviewer a different focus area and synthesize their findings into a final report.",
    },
    workers: [
      { role: "Security Reviewer", description: "Focus on security vulnerabilities: injection, auth bypass, data exposure, dependency risks. Reference OWASP Top 10." },
      { role: "Quality Reviewer", description: "Focus on code quality: readability, maintainability, error handling, test coverage, naming conventions." },
    ],
  },
  {
    id: "bug-fix",
    name: "bugFix",
    workerCount: 3,
    supervisor: { role: "Triage Lead", description: "Analyze the bug report, form hypotheses, and coordinate investigation and fixing across workers." },
    workers: [
      {
        role: "Investigator",
        description: "Trace the root cause of the bug. Read logs, examine code paths, and identify where the issue originates. Report findings without fixing.",
      },
      {
        role: "Fixer",
        description: "Based on the investigation, implement the fix. Write a targeted, minimal change that addresses the root cause without side effects.",
      },
      { role: "Verifier", description: "After the fix is applied, verify it actually resolves the issue. Test edge cases and regression scenarios." },
    ],
  },
  {
    id: "refactor",
    name: "refactor",
    workerCount: 2,
    supervisor: {
      role: "Architect",
      description: "Plan the refactoring strategy. Define which modules to change and in what order. Ensure backward compatibility.",
    },
    workers: [
      { role: "Implementer", description: "Execute the refactoring plan step by step. Keep changes minimal and atomic." },
      { role: "Reviewer", description: "Review each refactoring step for correctness, verify no behavior changes, and check that tests still pass." },
    ],
  },
];

function isTemplate(value: unknown): value is ChannelRoleTemplate {
  if (value === null || typeof value !== "object") return false;
  const record = value as Record<string, unknown>;
  return typeof record.id === "string" && typeof record.name === "string" && Array.isArray(record.workers);
}

export function readUserTemplates(text: string = useSettingsStore.getState().settings.channelRoleTemplates): ChannelRoleTemplate[] {
  try {
    const parsed: unknown = JSON.parse(text || "[]");
    return Array.isArray(parsed) ? parsed.filter(isTemplate) : [];
  } catch {
    return [];
  }
}

/** A user template from the dialog's texts, keys in their stored order. */
export function makeUserTemplate(name: string, supervisor: string, workerRoles: readonly string[], workerCount: number, now = Date.now()): ChannelRoleTemplate {
  return {
    id: `custom-${now}`,
    name: name.trim(),
    supervisor: { role: "", description: supervisor },
    workers: Array.from({ length: workerCount }, (_, index) => ({ role: "", description: workerRoles[index] ?? "" })),
    workerCount,
  };
}

async function store(list: ChannelRoleTemplate[]): Promise<void> {
  await useSettingsStore.getState().updateSettings({ channelRoleTemplates: JSON.stringify(list) });
}

export async function saveUserTemplate(template: ChannelRoleTemplate): Promise<void> {
  await store([...readUserTemplates().filter((candidate) => candidate.id !== template.id), template]);
}

export async function deleteUserTemplate(id: string): Promise<void> {
  await store(readUserTemplates().filter((candidate) => candidate.id !== id));
}

/** The role texts a template gives: the supervisor's, three workers' (padded or cut) and the count. */
export function applyTemplate(template: ChannelRoleTemplate): { supervisor: string; workers: string[]; workerCount: number } {
  const workers = template.workers.map((worker) => worker.description ?? "");
  while (workers.length < 3) workers.push("");
  const count = Math.min(3, Math.max(1, Math.trunc(Number(template.workerCount)) || 1));
  return { supervisor: template.supervisor?.description ?? "", workers: workers.slice(0, 3), workerCount: count };
}

/** Whether a role value names a Markdown file rather than inline text. */
export function isRoleFile(value: string): boolean {
  return value.endsWith(".md") && (value.startsWith("/") || value.startsWith("~"));
}

/** The last path component of a role file. */
export function roleFileName(value: string): string {
  return value.slice(value.lastIndexOf("/") + 1);
}
