// The code editor of the file tabs: reports each change of the text; a text set from outside
// replaces the editor's text without being reported back. Colouring follows the file's extension
// (Markdown with its code-block languages) and is left off above 1 MiB.
import { useEffect, useRef } from "react";
import { basicSetup } from "codemirror";
import { Compartment, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { LanguageDescription, syntaxHighlighting } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { markdown } from "@codemirror/lang-markdown";
import { codeHighlightStyle } from "./codeHighlight";
import { baseName, extensionOf, NO_COLOURING_ABOVE_CHARS } from "./filesModel";

export interface CodeEditorProps {
  value: string;
  filePath: string;
  readOnly: boolean;
  onChange?: (text: string) => void;
}

const theme = EditorView.theme({
  "&": { height: "100%", fontSize: "0.8125rem", backgroundColor: "transparent", color: "var(--color-text)" },
  ".cm-scroller": { fontFamily: "var(--font-mono)" },
  ".cm-gutters": { backgroundColor: "transparent", color: "var(--color-text-muted)", border: "none" },
  ".cm-activeLine, .cm-activeLineGutter": { backgroundColor: "color-mix(in srgb, var(--color-accent) 8%, transparent)" },
  "&.cm-focused .cm-cursor": { borderLeftColor: "var(--color-accent)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground": { backgroundColor: "color-mix(in srgb, var(--color-accent) 25%, transparent)" },
});

async function languageFor(filePath: string) {
  const extension = extensionOf(filePath);
  if (extension === "md" || extension === "markdown") return markdown({ codeLanguages: languages });
  const description =
    LanguageDescription.matchFilename(languages, baseName(filePath)) ??
    (extension ? LanguageDescription.matchLanguageName(languages, extension, false) : null);
  return description ? description.load() : null;
}

export function CodeEditor({ value, filePath, readOnly, onChange }: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const language = useRef(new Compartment());
  const editable = useRef(new Compartment());
  const reporting = useRef(onChange);
  reporting.current = onChange;
  const fromOutside = useRef(false);

  useEffect(() => {
    const created = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: value,
        extensions: [
          basicSetup,
          theme,
          syntaxHighlighting(codeHighlightStyle),
          language.current.of([]),
          editable.current.of([EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)]),
          EditorView.updateListener.of((update) => {
            if (update.docChanged && !fromOutside.current) reporting.current?.(update.state.doc.toString());
          }),
        ],
      }),
    });
    view.current = created;
    return () => {
      created.destroy();
      view.current = null;
    };
    // The editor is made once; later props are applied by the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const current = view.current;
    if (!current || current.state.doc.toString() === value) return;
    fromOutside.current = true;
    current.dispatch({ changes: { from: 0, to: current.state.doc.length, insert: value } });
    fromOutside.current = false;
  }, [value]);

  useEffect(() => {
    view.current?.dispatch({
      effects: editable.current.reconfigure([EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)]),
    });
  }, [readOnly]);

  const large = value.length > NO_COLOURING_ABOVE_CHARS;
  useEffect(() => {
    let cancelled = false;
    if (large) {
      view.current?.dispatch({ effects: language.current.reconfigure([]) });
      return;
    }
    languageFor(filePath)
      .then((support) => {
        if (!cancelled && support) view.current?.dispatch({ effects: language.current.reconfigure(support) });
      })
      .catch((error: unknown) => console.error("[editor] language failed to load:", error));
    return () => {
      cancelled = true;
    };
  }, [filePath, large]);

  return <div ref={host} className="code-editor" data-testid="code-editor" />;
}
