// Sample snippets the palette shows outside the desktop application, or when the library cannot
// be read.
import type { SnippetWithTags } from "./types";

function sample(id: string, title: string, command: string, extra: Partial<SnippetWithTags> = {}): SnippetWithTags {
  return {
    id,
    title,
    command,
    folderId: null,
    notes: null,
    isPinned: false,
    variables: null,
    createdAt: 0,
    updatedAt: 0,
    tagIds: [],
    ...extra,
  };
}

export const mockSnippets: SnippetWithTags[] = [
  sample("sample-1", "Git status", "git status", { isPinned: true }),
  sample("sample-2", "Push branch", "git push origin ${branch}", {
    variables: [{ name: "branch", options: ["main", "develop"] }],
  }),
  sample("sample-3", "List files", "ls -la"),
  sample("sample-4", "Docker containers", "docker ps -a"),
];
