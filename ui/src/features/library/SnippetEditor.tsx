// The detail panel's form: creates a snippet or edits the selected one. It keeps the variables in
// step with the command's placeholders, offers to turn a pasted secret into a variable, and hands
// the form, AI requests and header actions to the page. It saves nothing itself.
import { BookOpen, Copy, Pin, Plus, Terminal, Trash2, X, Zap } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { getExplainLanguage } from "../ai/aiLanguages";
import { MarkdownView } from "../markdown/MarkdownView";
import { SecretWarningBanner } from "../palette/SecretWarningBanner";
import { replaceWithPlaceholder, scanSecrets, uniqueVariableName, variableFromSecret, type DetectedSecret } from "../palette/secretScanner";
import type { Folder, SnippetVariable, SnippetWithTags, Tag } from "../palette/types";
import { extractVariableNames, syncVariables } from "../palette/variables";
import { VariableEditorCard } from "./VariableEditorCard";

export interface EditorForm {
  title: string;
  command: string;
  folderId: string | null;
  tagIds: string[];
  notes: string;
  variables: SnippetVariable[];
}

/** What the editor hands to the page's save: `variables` is left out where it must not change. */
export type SavedForm = Omit<EditorForm, "variables"> & { variables?: SnippetVariable[] };

/** A change the page made to the stored snippet that the open form takes over (AI results). */
export interface FormPatch {
  nonce: number;
  values: Partial<EditorForm>;
}

export interface SnippetEditorProps {
  snippet: SnippetWithTags | null;
  createMode: boolean;
  /** The folder a new snippet starts in (none for the three views). */
  defaultFolderId: string | null;
  folders: readonly Folder[];
  tags: readonly Tag[];
  aiEnabled: boolean;
  canRunInTerminal: boolean;
  patch?: FormPatch | null;
  onSave: (form: SavedForm) => void;
  onCancel: () => void;
  onDelete: () => void;
  onDuplicate: () => void;
  onTogglePin: () => void;
  onCreateTag: (name: string) => Promise<Tag | null>;
  onExplain: (command: string, language: string) => void;
  onOptimize: (command: string, language: string) => void;
  onRunInTerminal: (command: string) => void;
}

export function initialForm(snippet: SnippetWithTags | null, createMode: boolean, defaultFolderId: string | null): EditorForm {
  if (snippet && !createMode) {
    return {
      title: snippet.title,
      command: snippet.command,
      folderId: snippet.folderId,
      tagIds: [...snippet.tagIds],
      notes: snippet.notes ?? "",
      variables: snippet.variables ? [...snippet.variables] : [],
    };
  }
  return { title: "", command: "", folderId: defaultFolderId, tagIds: [], notes: "", variables: [] };
}

const sameVariables = (a: readonly SnippetVariable[], b: readonly SnippetVariable[]) => JSON.stringify(a) === JSON.stringify(b);

export function SnippetEditor(props: SnippetEditorProps) {
  const { snippet, createMode, folders, tags, aiEnabled } = props;
  const { t } = useTranslation("library");
  const { t: tc } = useTranslation("common");
  const [form, setForm] = useState<EditorForm>(() => initialForm(snippet, createMode, props.defaultFolderId));
  const [bannerDismissed, setBannerDismissed] = useState(false);
  const [tagInputOpen, setTagInputOpen] = useState(false);
  const [tagText, setTagText] = useState("");
  const [previewNotes, setPreviewNotes] = useState(false);
  const editing = !createMode && snippet !== null;

  const placeholderNames = useMemo(() => extractVariableNames(form.command), [form.command]);
  const findings = useMemo(() => (form.command ? scanSecrets(form.command) : []), [form.command]);

  // The variables follow the command's placeholders.
  useEffect(() => {
    setForm((current) => {
      if (placeholderNames.length === 0 && current.variables.length === 0) return current;
      const synced = syncVariables(current.command, current.variables);
      return sameVariables(synced, current.variables) ? current : { ...current, variables: synced };
    });
  }, [form.command, placeholderNames.length]);

  // Only a change the page makes while this form is open; an older one belongs to another form.
  const patch = props.patch;
  const seenPatch = useRef(patch?.nonce);
  useEffect(() => {
    if (!patch || patch.nonce === seenPatch.current) return;
    seenPatch.current = patch.nonce;
    setForm((current) => ({ ...current, ...patch.values }));
  }, [patch]);

  const update = (values: Partial<EditorForm>) => setForm((current) => ({ ...current, ...values }));

  function savedForm(current: EditorForm): SavedForm {
    const { variables, ...rest } = current;
    return createMode && variables.length === 0 ? rest : { ...rest, variables };
  }

  const canSave = form.title.trim() !== "" && form.command.trim() !== "";

  function setTags(tagIds: string[]) {
    update({ tagIds });
    // Editing a stored snippet, a tag change is saved at once; the stored variables stay.
    if (editing) {
      const { variables: _kept, ...rest } = { ...form, tagIds };
      props.onSave(rest);
    }
  }

  function toggleTag(id: string) {
    setTags(form.tagIds.includes(id) ? form.tagIds.filter((tagId) => tagId !== id) : [...form.tagIds, id]);
  }

  async function addTag() {
    const name = tagText.trim();
    setTagInputOpen(false);
    setTagText("");
    if (name === "") return;
    const existing = tags.find((tag) => tag.name.toLowerCase() === name.toLowerCase());
    const tag = existing ?? (await props.onCreateTag(name));
    if (!tag || form.tagIds.includes(tag.id)) return;
    setTags([...form.tagIds, tag.id]);
  }

  function convert(finding: DetectedSecret, name: string) {
    setForm((current) => ({
      ...current,
      command: replaceWithPlaceholder(current.command, finding, name),
      variables: [...current.variables, variableFromSecret(finding, name)],
    }));
  }

  const suggestName = (finding: DetectedSecret) => uniqueVariableName(finding, form.variables.map((v) => v.name));
  const commandBlank = form.command.trim() === "";
  const aiTitle = aiEnabled ? undefined : tc("errors.ai.noApiKey");

  return (
    <section className="snippet-editor" aria-labelledby="snippet-editor-title" data-testid="snippet-editor">
      <header className="snippet-editor__header">
        <h2 id="snippet-editor-title">{t(editing ? "snippetEditor.editTitle" : "snippetEditor.newTitle")}</h2>
        <div className="snippet-editor__actions">
          {editing && !commandBlank && (
            <>
              <button
                type="button"
                className="icon-button"
                disabled={!aiEnabled}
                title={aiTitle ?? t("snippetEditor.explain")}
                aria-label={t("snippetEditor.explain")}
                data-testid="editor-explain"
                onClick={() => props.onExplain(form.command, getExplainLanguage())}
              >
                <BookOpen size={16} />
              </button>
              <button
                type="button"
                className="icon-button"
                disabled={!aiEnabled}
                title={aiTitle ?? t("snippetEditor.optimize")}
                aria-label={t("snippetEditor.optimize")}
                data-testid="editor-optimize"
                onClick={() => props.onOptimize(form.command, getExplainLanguage())}
              >
                <Zap size={16} />
              </button>
            </>
          )}
          {editing && (
            <>
              <button
                type="button"
                className={`icon-button${snippet.isPinned ? " icon-button--on" : ""}`}
                aria-pressed={snippet.isPinned}
                title={t(snippet.isPinned ? "actions.unpin" : "actions.pin")}
                aria-label={t(snippet.isPinned ? "actions.unpin" : "actions.pin")}
                onClick={props.onTogglePin}
              >
                <Pin size={16} />
              </button>
              <button type="button" className="icon-button" title={t("actions.duplicate")} aria-label={t("actions.duplicate")} onClick={props.onDuplicate}>
                <Copy size={16} />
              </button>
              {props.canRunInTerminal && (
                <button
                  type="button"
                  className="icon-button"
                  title={t("actions.runInTerminal")}
                  aria-label={t("actions.runInTerminal")}
                  onClick={() => props.onRunInTerminal(form.command)}
                >
                  <Terminal size={16} />
                </button>
              )}
              <button type="button" className="icon-button icon-button--danger" title={t("actions.delete")} aria-label={t("actions.delete")} onClick={props.onDelete}>
                <Trash2 size={16} />
              </button>
            </>
          )}
          <button type="button" className="icon-button" title={tc("actions.close")} aria-label={tc("actions.close")} onClick={props.onCancel}>
            <X size={16} />
          </button>
        </div>
      </header>

      <div className="snippet-editor__body">
        <label className="form-field">
          <span>{t("snippetEditor.title")}</span>
          <input
            className="field"
            value={form.title}
            placeholder={t("snippetEditor.titlePlaceholder")}
            data-testid="editor-title"
            onChange={(event) => update({ title: event.target.value })}
          />
        </label>

        <label className="form-field">
          <span>{t("snippetEditor.command")}</span>
          <textarea
            className="field field--mono"
            rows={3}
            value={form.command}
            placeholder={t("snippetEditor.commandPlaceholder")}
            data-testid="editor-command"
            spellCheck={false}
            onChange={(event) => {
              update({ command: event.target.value });
            }}
          />
          <small className="muted">{t("snippetEditor.commandHint", { interpolation: { escapeValue: false } })}</small>
        </label>
        {!bannerDismissed && findings.length > 0 && (
          <SecretWarningBanner findings={findings} suggestName={suggestName} onConvert={convert} onDismiss={() => setBannerDismissed(true)} />
        )}

        {form.variables.length > 0 && (
          <div className="form-field">
            <span>{t("snippetEditor.variables.title")}</span>
            {form.variables.map((variable) => (
              <VariableEditorCard
                key={variable.name}
                variable={variable}
                onChange={(changed) =>
                  setForm((current) => ({
                    ...current,
                    variables: current.variables.map((v) => (v.name === changed.name ? changed : v)),
                  }))
                }
              />
            ))}
          </div>
        )}

        <label className="form-field">
          <span>{t("snippetEditor.folder")}</span>
          <select
            className="field"
            value={form.folderId ?? ""}
            data-testid="editor-folder"
            onChange={(event) => update({ folderId: event.target.value === "" ? null : event.target.value })}
          >
            <option value="">{t("snippetEditor.noFolder")}</option>
            {folders.map((folder) => (
              <option key={folder.id} value={folder.id}>
                {folder.name}
              </option>
            ))}
          </select>
        </label>

        <div className="form-field">
          <span>{t("snippetEditor.tags")}</span>
          <div className="snippet-editor__tags">
            {tags.map((tag) => {
              const chosen = form.tagIds.includes(tag.id);
              return (
                <button
                  key={tag.id}
                  type="button"
                  className={`tag-chip tag-chip--${chosen ? "active" : "idle"}`}
                  aria-pressed={chosen}
                  onClick={() => toggleTag(tag.id)}
                >
                  {tag.name}
                </button>
              );
            })}
            {tagInputOpen ? (
              <span className="snippet-editor__new-tag">
                <input
                  autoFocus
                  className="field field--small"
                  value={tagText}
                  placeholder={t("snippetEditor.tagPlaceholder")}
                  aria-label={t("snippetEditor.tagPlaceholder")}
                  data-testid="editor-new-tag"
                  onChange={(event) => setTagText(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === "Enter") void addTag();
                    else if (event.key === "Escape") {
                      event.stopPropagation();
                      setTagInputOpen(false);
                      setTagText("");
                    }
                  }}
                  onBlur={() => tagText.trim() === "" && setTagInputOpen(false)}
                />
                <button type="button" className="icon-button" aria-label={tc("actions.add")} onMouseDown={(e) => e.preventDefault()} onClick={() => void addTag()}>
                  <Plus size={14} />
                </button>
              </span>
            ) : (
              <button type="button" className="tag-chip tag-chip--new" onClick={() => setTagInputOpen(true)}>
                <Plus size={12} />
                {t("snippetEditor.newTag")}
              </button>
            )}
          </div>
        </div>

        <div className="form-field">
          <span className="form-field__row">
            {t("snippetEditor.notes")}
            {form.notes.trim() !== "" && (
              <button type="button" className="link-button" data-testid="editor-notes-toggle" onClick={() => setPreviewNotes(!previewNotes)}>
                {t(previewNotes ? "snippetEditor.edit" : "snippetEditor.preview")}
              </button>
            )}
          </span>
          {previewNotes && form.notes.trim() !== "" ? (
            <div className="snippet-editor__preview">
              <MarkdownView content={form.notes} />
            </div>
          ) : (
            <textarea
              className="field"
              rows={4}
              value={form.notes}
              placeholder={t("snippetEditor.notesPlaceholder")}
              aria-label={t("snippetEditor.notes")}
              data-testid="editor-notes"
              onChange={(event) => update({ notes: event.target.value })}
            />
          )}
        </div>
      </div>

      <footer className="snippet-editor__footer">
        <button type="button" className="button" onClick={props.onCancel}>
          {tc("actions.cancel")}
        </button>
        <button
          type="button"
          className="button button--primary"
          disabled={!canSave}
          data-testid="editor-save"
          onClick={() => props.onSave(savedForm(form))}
        >
          {t(createMode ? "snippetEditor.create" : "snippetEditor.save")}
        </button>
      </footer>
    </section>
  );
}
