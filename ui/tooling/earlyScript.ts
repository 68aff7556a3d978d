// Puts a page's early module at the top of its head as an async module script of its own, so the
// web view runs it as soon as it (and its few imports) arrive, while the page's main module graph
// still loads. The module is a build input of its own; the page's entry imports it as well, so it
// runs once in any case, and also where no tag is added (the development server).
import type { Plugin } from "vite";

export function earlyScript(entryName: string, page: string): Plugin {
  return {
    name: "tessary-early-script",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        if (!context.bundle || context.path !== `/${page}`) return;
        const chunk = Object.values(context.bundle).find(
          (file) => file.type === "chunk" && file.isEntry && file.name === entryName,
        );
        if (!chunk) throw new Error(`No build input named ${entryName} for ${page}`);
        return [
          {
            tag: "script",
            attrs: { type: "module", async: true, crossorigin: true, src: `/${chunk.fileName}` },
            injectTo: "head-prepend",
          },
        ];
      },
    },
  };
}
