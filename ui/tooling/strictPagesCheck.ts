// Fails the build when an emitted page would break under the host's content security policy
// (default-src 'self'): inline scripts or styles, inline event handlers, or anything fetched from
// another origin. Catching it here is cheaper than finding a blank window at run time.
import type { Plugin } from "vite";

export function findCspViolations(html: string): string[] {
  const problems: string[] = [];
  for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    const attributes = match[1] ?? "";
    const body = match[2] ?? "";
    if (!/\bsrc=/.test(attributes) || body.trim() !== "") problems.push("inline script");
  }
  if (/<style\b/i.test(html)) problems.push("inline style element");
  if (/\sstyle=/i.test(html)) problems.push("inline style attribute");
  if (/\son[a-z]+=/i.test(html)) problems.push("inline event handler");
  for (const match of html.matchAll(/\b(?:src|href)="([^"]*)"/gi)) {
    const url = match[1] ?? "";
    if (/^(?:[a-z][a-z0-9+.-]*:)?\/\//i.test(url) || url.startsWith("data:")) {
      problems.push(`outside resource ${url}`);
    }
  }
  return problems;
}

export function strictPagesCheck(): Plugin {
  return {
    name: "tessary-strict-pages-check",
    apply: "build",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== "asset" || !file.fileName.endsWith(".html")) continue;
        const problems = findCspViolations(String(file.source));
        if (problems.length > 0) {
          this.error(`${file.fileName} would break under the content security policy: ${problems.join(", ")}`);
        }
      }
    },
  };
}
