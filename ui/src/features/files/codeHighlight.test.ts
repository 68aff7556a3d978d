// @vitest-environment node
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { codeHighlightStyle } from "./codeHighlight";

const BASE_CSS = readFileSync(fileURLToPath(new URL("../../styles/base.css", import.meta.url)), "utf8");

/** The custom properties of the rule whose selector list is exactly `selector`. */
function themeTokens(selector: string): Map<string, string> {
  const at = BASE_CSS.indexOf(`${selector} {`);
  if (at < 0) throw new Error(`no rule ${selector} in base.css`);
  const body = BASE_CSS.slice(at, BASE_CSS.indexOf("}", at));
  return new Map([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((match) => [match[1]!, match[2]!.trim()]));
}

function luminance(hex: string): number {
  const digits = hex.length === 4 ? [...hex.slice(1)].map((d) => d + d) : [hex.slice(1, 3), hex.slice(3, 5), hex.slice(5, 7)];
  const [r, g, b] = digits.map((d) => {
    const c = parseInt(d, 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light! + 0.05) / (dark! + 0.05);
}

// The colours the editor's style gives its tokens ("var(--code-…)" or a literal).
const tokenColours = [
  ...new Set(
    (codeHighlightStyle as unknown as { specs: { color?: string }[] }).specs.flatMap((spec) => (spec.color ? [spec.color] : [])),
  ),
];

describe("code colours", () => {
  it.each([
    { theme: "dark", selector: ":root,\n:root.dark" },
    { theme: "light", selector: ":root.light" },
  ])("every token colour of the $theme theme reads at 4.5:1 on the page and on cards", ({ selector }) => {
    const tokens = themeTokens(selector);
    const resolve = (colour: string) => {
      const name = /^var\((--[\w-]+)\)$/.exec(colour)?.[1];
      const value = name ? tokens.get(name) : colour;
      if (!value || !/^#[0-9a-f]{3}([0-9a-f]{3})?$/i.test(value)) throw new Error(`${colour} has no colour in ${selector}`);
      return value;
    };
    expect(tokenColours.length).toBeGreaterThan(8);
    const weak = tokenColours.flatMap((colour) =>
      ["--color-background", "--color-surface"].flatMap((background) => {
        const ratio = contrast(resolve(colour), tokens.get(background)!);
        return ratio < 4.5 ? [`${colour} on ${background}: ${ratio.toFixed(2)}`] : [];
      }),
    );
    expect(weak).toEqual([]);
  });
});
