// Renders Markdown written by anyone (notes from packs and backups included): GitHub-flavoured,
// line breaks kept, no raw HTML, everything through the sanitiser. Links open only http, https and
// mailto addresses, through the desktop's handler; images load only from the page's own origin or
// data addresses, others show as a link. Fenced "mermaid" blocks are drawn as diagrams.
import { Children, isValidElement, useEffect, useMemo, useRef, type ReactNode } from "react";
import ReactMarkdown, { defaultUrlTransform, type Components } from "react-markdown";
import rehypeSanitize, { defaultSchema } from "rehype-sanitize";
import remarkBreaks from "remark-breaks";
import remarkGfm from "remark-gfm";
import { openUrl } from "../../lib/host";
import { headingAnchor, loadableImage, openableLink, tocEntries, type TocEntry } from "./markdownModel";
import { MermaidBlock } from "./MermaidBlock";
import "./markdown.css";

export type { TocEntry } from "./markdownModel";

export interface MarkdownViewProps {
  content: string;
  onTocEntries?: (entries: TocEntry[]) => void;
  className?: string;
}

const schema = {
  ...defaultSchema,
  protocols: {
    ...defaultSchema.protocols,
    href: ["http", "https", "mailto"],
    src: ["http", "https", "data"],
  },
};

/** The text of a node's children, nested elements included. */
function textOf(children: ReactNode): string {
  let text = "";
  Children.forEach(children, (child) => {
    if (typeof child === "string" || typeof child === "number") text += String(child);
    else if (isValidElement<{ children?: ReactNode }>(child)) text += textOf(child.props.children);
  });
  return text;
}

function open(event: { preventDefault: () => void }, href: string | null) {
  event.preventDefault();
  if (href) openUrl(href).catch((error: unknown) => console.error("Failed to open link:", error));
}

function Link({ href, children }: { href: string | null; children: ReactNode }) {
  const target = openableLink(href);
  if (!target) return <span className="md-link md-link--inert">{children}</span>;
  return (
    <a className="md-link" href={target} target="_blank" rel="noopener noreferrer" onClick={(event) => open(event, target)}>
      {children}
    </a>
  );
}

function heading(level: 1 | 2 | 3 | 4) {
  const Tag = `h${level}` as const;
  return function Heading({ children }: { children?: ReactNode }) {
    return <Tag id={headingAnchor(textOf(children))}>{children}</Tag>;
  };
}

const components: Components = {
  h1: heading(1),
  h2: heading(2),
  h3: heading(3),
  h4: heading(4),
  a: ({ href, children }) => <Link href={href ?? null}>{children}</Link>,
  img: ({ src, alt }) => {
    const source = typeof src === "string" ? src : "";
    if (loadableImage(source, document.baseURI)) return <img src={source} alt={alt ?? ""} loading="lazy" />;
    return <Link href={source}>{alt || source}</Link>;
  },
  table: ({ children }) => (
    <div className="md-table-wrap">
      <table>{children}</table>
    </div>
  ),
  pre: ({ children }) => <>{children}</>,
  code: ({ className, children }) => {
    const text = textOf(children);
    const language = /(?:^|\s)language-(\S+)/.exec(className ?? "")?.[1];
    if (language === undefined && !text.includes("\n")) return <code className="md-inline-code">{children}</code>;
    const code = text.replace(/\n$/, "");
    if (language === "mermaid") return <MermaidBlock code={code} />;
    return (
      <pre className="md-code">
        <code>{code}</code>
      </pre>
    );
  },
};

const remarkPlugins = [remarkGfm, remarkBreaks];

/** Addresses as the renderer's safe default allows them, plus data addresses of images. */
function urlTransform(url: string, key: string): string {
  return key === "src" && /^data:image\//i.test(url.trim()) ? url : defaultUrlTransform(url);
}
const rehypePlugins = [[rehypeSanitize, schema]] as const;

export function MarkdownView({ content, onTocEntries, className }: MarkdownViewProps) {
  const callback = useRef(onTocEntries);
  callback.current = onTocEntries;
  const entries = useMemo(() => tocEntries(content), [content]);
  useEffect(() => {
    callback.current?.(entries);
  }, [entries]);

  return (
    <div className={className ? `markdown-view ${className}` : "markdown-view"} data-testid="markdown-view">
      <ReactMarkdown
        remarkPlugins={remarkPlugins}
        rehypePlugins={rehypePlugins as unknown as never}
        components={components}
        urlTransform={urlTransform}
        skipHtml
      >
        {content}
      </ReactMarkdown>
    </div>
  );
}
