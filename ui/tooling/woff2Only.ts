// The font packages list a WOFF file after each WOFF2 one for old browsers. WebKitGTK always takes
// the WOFF2, so the fallbacks would only add dead weight to the program's embedded assets.
import type { Plugin } from "vite";

export function stripWoffFallback(css: string): string {
  return css.replace(/,\s*url\([^)]*\.woff\)\s*format\(["']woff["']\)/g, "");
}

export function woff2Only(): Plugin {
  return {
    name: "tessary-woff2-only",
    enforce: "pre",
    transform(code, id) {
      if (!/[\\/]@fontsource[\\/].*\.css$/.test(id)) return null;
      return { code: stripWoffFallback(code), map: null };
    },
  };
}
