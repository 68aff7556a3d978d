import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../lib/i18n";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { AiDataDisclosureDialog } from "./AiDataDisclosureDialog";
import { disclosureFor, disclosurePreview } from "./aiDisclosure";

let host: FakeHost;

beforeEach(async () => {
  await i18n.changeLanguage("en");
  host = installFakeHost(null);
});

afterEach(() => host.uninstall());

function show(props: Partial<Parameters<typeof AiDataDisclosureDialog>[0]> = {}) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  render(
    <AiDataDisclosureDialog open type="explain" data="ls -la" provider="anthropic" onConfirm={onConfirm} onCancel={onCancel} {...props} />,
  );
  return { onConfirm, onCancel };
}

describe("AiDataDisclosureDialog", () => {
  it.each([
    ["anthropic", "AI service is provided by Anthropic.", "https://www.anthropic.com/legal/privacy"],
    ["", "AI service is provided by Anthropic.", "https://www.anthropic.com/legal/privacy"],
    ["openai", "AI service is provided by OpenAI.", "https://openai.com/policies/privacy-policy"],
  ])("names the configured provider %j and links its privacy policy", async (provider, notice, policy) => {
    show({ provider });
    const text = screen.getByTestId("ai-disclosure-provider");
    expect(text.textContent).toContain(notice);
    expect(text.querySelector("strong")?.textContent).toBe(provider === "openai" ? "OpenAI" : "Anthropic");
    fireEvent.click(screen.getByRole("button", { name: "Privacy Policy" }));
    await Promise.resolve();
    expect(host.posted).toEqual([{ cmd: "host:shell.open", args: { url: policy } }]);
  });

  it.each([
    ["generate", "AI Command Generation", "Your command description"],
    ["explain", "AI Command Explanation", "Command content"],
    ["optimize", "AI Command Optimization", "Command content"],
  ] as const)("%s: title and what is sent", (type, title, item) => {
    show({ type });
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(title);
    expect(screen.getByRole("dialog").textContent).toContain(item);
    expect(screen.getByRole("dialog").textContent).toContain("Selected response language preference");
  });

  it("reports whether 'Don't show this again' was ticked", () => {
    const { onConfirm } = show();
    fireEvent.click(screen.getByTestId("ai-disclosure-dont-show"));
    fireEvent.click(screen.getByRole("button", { name: "Confirm & Send" }));
    expect(onConfirm).toHaveBeenCalledWith(true);
  });

  it("previews 200 characters and an ellipsis", () => {
    const command = "a".repeat(250);
    show({ data: command });
    expect(screen.getByTestId("ai-disclosure-data").textContent).toBe(`${"a".repeat(200)}...`);
    expect(disclosurePreview("b".repeat(200))).toBe("b".repeat(200));
    expect(disclosurePreview("é".repeat(201))).toBe(`${"é".repeat(200)}...`);
  });
});

describe("disclosureFor", () => {
  const secret = ["ghp", "_", "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"].join("");

  it.each([
    ["ls -la", true, true, 0],
    ["ls -la", false, false, 0],
    [`git clone https://x:${secret}@github.com/a/b`, false, true, 1],
    [`git clone https://x:${secret}@github.com/a/b`, true, true, 1],
  ])("%j with the disclosure %s asks: %s", (data, setting, ask, findings) => {
    const result = disclosureFor(data, setting);
    expect(result.ask).toBe(ask);
    expect(result.findings.length > 0).toBe(findings > 0);
  });

  it("shows the secret warning when the data holds a secret", () => {
    const data = `export TOKEN=${secret}`;
    show({ data, findings: disclosureFor(data, false).findings });
    expect(screen.getByTestId("ai-disclosure-secrets").textContent).toContain("The data may contain secrets");
  });
});
