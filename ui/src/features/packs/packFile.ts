// The command-pack file: one folder of snippets with their tags, shared as JSON. The core turns a
// folder into pack content and content back into library rows; this module builds and checks the
// file around that content, names it, and lists what an import would bring in that needs a look.
import { detectRisk, type RiskLevel } from "../palette/riskRules";
import { scanSecrets } from "../palette/secretScanner";
import type { SnippetVariable } from "../palette/types";

export const PACK_FORMAT = "tessary-pack";
export const PACK_FORMAT_VERSION = 1;
export const PACK_FILE_SUFFIX = ".tessary-pack.json";
export const PACK_FILE_FILTER = { name: "Tessary Pack", extensions: ["json"] };

export interface PackFolder {
  localId: string;
  name: string;
  sortOrder?: number;
}

export interface PackTag {
  localId: string;
  name: string;
  color?: string | null;
}

export interface PackSnippet {
  localId: string;
  title: string;
  command: string;
  folderLocalId?: string;
  tagLocalIds: string[];
  notes?: string | null;
  isPinned?: boolean;
  variables?: SnippetVariable[] | null;
}

export interface CommandPackContent {
  folders: PackFolder[];
  snippets: PackSnippet[];
  tags: PackTag[];
}

export interface PackVersion {
  major: number;
  minor: number;
  patch: number;
}

export type PackCategory =
  | "devops"
  | "containers"
  | "cloud"
  | "database"
  | "system"
  | "network"
  | "development"
  | "productivity"
  | "custom";

export interface PackMeta {
  id: string;
  slug: string;
  name: string;
  description?: string;
  icon?: string;
  category: PackCategory | string;
  tags: string[];
  author: { type: "official" | "user"; name: string };
  version: PackVersion;
  visibility: "public" | "unlisted" | "private";
  stats?: { downloads: number };
  createdAt: string;
  updatedAt: string;
}

export interface CommandPack {
  meta: PackMeta;
  content: CommandPackContent;
}

export interface PackFile {
  format: typeof PACK_FORMAT;
  formatVersion: number;
  meta: { name: string; description: string; exportedAt: string; appVersion: string };
  content: unknown;
}

export const PACK_CATEGORIES: readonly { key: PackCategory; label: string }[] = [
  { key: "devops", label: "DevOps" },
  { key: "containers", label: "Containers" },
  { key: "cloud", label: "Cloud" },
  { key: "database", label: "Database" },
  { key: "system", label: "System" },
  { key: "network", label: "Network" },
  { key: "development", label: "Development" },
  { key: "productivity", label: "Productivity" },
  { key: "custom", label: "Custom" },
];

export function categoryLabel(key: string): string {
  return PACK_CATEGORIES.find((category) => category.key === key)?.label ?? key;
}

const RESERVED_IN_NAMES = /[\\/:*?"<>|]/g;

/** The offered file name: reserved characters become "_", then trimmed; "pack" when nothing real is left. */
export function packFileName(folderName: string): string {
  const meaningful = folderName.replace(RESERVED_IN_NAMES, "").trim();
  const base = meaningful === "" ? "pack" : folderName.replace(RESERVED_IN_NAMES, "_").trim();
  return `${base}${PACK_FILE_SUFFIX}`;
}

export function buildPackFile(name: string, content: unknown, appVersion: string, now = new Date()): PackFile {
  return {
    format: PACK_FORMAT,
    formatVersion: PACK_FORMAT_VERSION,
    meta: { name, description: "", exportedAt: now.toISOString(), appVersion: appVersion || "0.0.0" },
    content,
  };
}

export function serializePackFile(file: PackFile): string {
  return JSON.stringify(file, null, 2);
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === "string";

/** Whether the value is a pack file this version can import (formatVersion is not checked). */
export function isValidPackFile(value: unknown): value is PackFile & { content: CommandPackContent } {
  if (!isObject(value) || value["format"] !== PACK_FORMAT) return false;
  const meta = value["meta"];
  if (!isObject(meta) || !isText(meta["name"])) return false;
  const content = value["content"];
  if (!isObject(content)) return false;
  const { folders, snippets, tags } = content;
  if (!Array.isArray(folders) || !Array.isArray(snippets) || !Array.isArray(tags)) return false;
  const named = (item: unknown) => isObject(item) && isText(item["localId"]) && isText(item["name"]);
  if (!folders.every(named) || !tags.every(named)) return false;
  const folderIds = new Set(folders.map((folder) => (folder as PackFolder).localId));
  const tagIds = new Set(tags.map((tag) => (tag as PackTag).localId));
  return snippets.every((snippet) => {
    if (!isObject(snippet) || !isText(snippet["localId"]) || !isText(snippet["title"]) || !isText(snippet["command"])) {
      return false;
    }
    if ("folderLocalId" in snippet) {
      const folder = snippet["folderLocalId"];
      if (!isText(folder) || !folderIds.has(folder)) return false;
    }
    const links = snippet["tagLocalIds"];
    return Array.isArray(links) && links.every((link) => isText(link) && tagIds.has(link));
  });
}

/** A pack description with every missing field filled in. */
export function normalizePackMeta(partial: Partial<PackMeta>, now = new Date()): PackMeta {
  const time = now.toISOString();
  return {
    ...partial,
    id: partial.id ?? "",
    slug: partial.slug ?? "",
    name: partial.name ?? "Untitled Pack",
    category: partial.category ?? "custom",
    tags: partial.tags ?? [],
    author: partial.author ?? { type: "user", name: "Unknown" },
    version: partial.version ?? { major: 1, minor: 0, patch: 0 },
    visibility: partial.visibility ?? "unlisted",
    createdAt: partial.createdAt ?? time,
    updatedAt: partial.updatedAt ?? time,
  };
}

export function formatPackVersion(version: PackVersion): string {
  return `${version.major}.${version.minor}.${version.patch}`;
}

/** A snippet that an import would add to the library and that deserves a look first. */
export interface ImportFlag {
  title: string;
  command: string;
  /** The risk level of the command, or "secret" for a hard-coded secret. */
  level: RiskLevel | "secret";
}

/** Every snippet with a risky command or a hard-coded secret, in file order. */
export function importFlags(snippets: readonly unknown[]): ImportFlag[] {
  const flags: ImportFlag[] = [];
  for (const snippet of snippets) {
    if (!isObject(snippet)) continue;
    const command = isText(snippet["command"]) ? snippet["command"] : "";
    const title = isText(snippet["title"]) ? snippet["title"] : "";
    const risk = detectRisk(command);
    if (risk) flags.push({ title, command, level: risk.level });
    if (scanSecrets(command).length > 0) flags.push({ title, command, level: "secret" });
  }
  return flags;
}
