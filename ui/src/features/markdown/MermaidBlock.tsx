// A fenced "mermaid" block drawn as a diagram. The diagram library is loaded on first use and set
// up once (strict, dark); a render that takes longer than 3 s gives up, and a result that arrives
// after the block went away or changed is dropped.
import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

export const DIAGRAM_TIMEOUT_MS = 3000;
const FONT_FAMILY = "ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace";

interface DiagramRenderer {
  render: (id: string, code: string) => Promise<{ svg: string }>;
}

let renderer: Promise<DiagramRenderer> | null = null;

function loadRenderer(): Promise<DiagramRenderer> {
  renderer ??= import("mermaid").then(({ default: mermaid }) => {
    mermaid.initialize({ startOnLoad: false, theme: "dark", securityLevel: "strict", fontFamily: FONT_FAMILY });
    return mermaid;
  });
  renderer.catch(() => {
    renderer = null; // a later block may try again
  });
  return renderer;
}

let nextDiagram = 0;

type DiagramState =
  | { status: "rendering" }
  | { status: "done"; svg: string }
  | { status: "failed"; error: "timeout" | "invalid" | "load" };

export function MermaidBlock({ code }: { code: string }) {
  const { t } = useTranslation("common");
  const [state, setState] = useState<DiagramState>({ status: "rendering" });

  useEffect(() => {
    let live = true;
    const id = `tessary-diagram-${++nextDiagram}`;
    setState({ status: "rendering" });
    const settle = (next: DiagramState) => {
      if (!live) return;
      live = false;
      clearTimeout(timer);
      setState(next);
    };
    const timer = setTimeout(() => settle({ status: "failed", error: "timeout" }), DIAGRAM_TIMEOUT_MS);
    loadRenderer().then(
      (mermaid) =>
        mermaid.render(id, code).then(
          ({ svg }) => settle({ status: "done", svg }),
          () => settle({ status: "failed", error: "invalid" }),
        ),
      () => settle({ status: "failed", error: "load" }),
    ).finally(() => {
      // A failed render leaves its scratch element behind in the document.
      document.getElementById(`d${id}`)?.remove();
    });
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [code]);

  if (state.status === "done") {
    return <div className="md-mermaid" data-testid="md-mermaid" dangerouslySetInnerHTML={{ __html: state.svg }} />;
  }
  if (state.status === "rendering") {
    return (
      <div className="md-mermaid md-mermaid--busy" role="status">
        <Loader2 size={16} className="md-spin" />
        <span>{t("markdown.renderingDiagram")}</span>
      </div>
    );
  }
  const message = { timeout: "markdown.diagramTimeout", invalid: "markdown.diagramInvalid", load: "markdown.diagramLoadFailed" }[
    state.error
  ];
  return (
    <div className="md-mermaid md-mermaid--failed">
      <p className="md-mermaid__error" role="alert">
        {t(message)}
      </p>
      <pre className="md-code">
        <code>{code}</code>
      </pre>
    </div>
  );
}
