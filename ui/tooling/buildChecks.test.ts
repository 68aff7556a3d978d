import { describe, expect, it } from "vitest";
import { findCspViolations } from "./strictPagesCheck";
import { stripWoffFallback } from "./woff2Only";

describe("pages under the content security policy", () => {
  it("accepts a page that only loads its own files", () => {
    const page = `<!doctype html><html><head>
      <script type="module" crossorigin src="/assets/main-abc.js"></script>
      <link rel="modulepreload" crossorigin href="/assets/base-def.js">
      <link rel="stylesheet" crossorigin href="/assets/base-ghi.css">
      </head><body><div id="root"></div></body></html>`;
    expect(findCspViolations(page)).toEqual([]);
  });

  it.each([
    ['<script>window.x = 1</script>', "inline script"],
    ['<script type="module" src="/a.js">boot()</script>', "inline script"],
    ["<style>body{}</style>", "inline style element"],
    ['<div style="color:red"></div>', "inline style attribute"],
    ['<body onload="go()"></body>', "inline event handler"],
    ['<link rel="stylesheet" href="https://fonts.example.com/css?family=Inter">', "outside resource https://fonts.example.com/css?family=Inter"],
    ['<link rel="preconnect" href="//fonts.example.com">', "outside resource //fonts.example.com"],
    ['<img src="data:image/png;base64,AAAA">', "outside resource data:image/png;base64,AAAA"],
  ])("refuses %s", (html, problem) => {
    expect(findCspViolations(html)).toContain(problem);
  });
});

describe("font files", () => {
  it("keeps only the WOFF2 source of a font face", () => {
    const css = `@font-face {
  font-family: 'Inter';
  src: url(./files/inter-latin-400-normal.woff2) format('woff2'), url(./files/inter-latin-400-normal.woff) format('woff');
}`;
    expect(stripWoffFallback(css)).toContain("src: url(./files/inter-latin-400-normal.woff2) format('woff2');");
    expect(stripWoffFallback(css)).not.toContain(".woff)");
  });
});
