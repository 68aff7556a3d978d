// Library records as the palette reads them (the core's JSON form).

export type VariableType = "text" | "password" | "token" | "apiKey" | "secret";

export interface SnippetVariable {
  name: string;
  description?: string | null;
  defaultValue?: string | null;
  options: string[];
  type?: VariableType | null;
}

export interface SnippetWithTags {
  id: string;
  title: string;
  command: string;
  folderId: string | null;
  notes: string | null;
  isPinned: boolean;
  variables: SnippetVariable[] | null;
  createdAt: number;
  updatedAt: number;
  tagIds: string[];
}

export interface Tag {
  id: string;
  name: string;
  color: string | null;
}

export interface Folder {
  id: string;
  name: string;
  sortOrder: number;
}
