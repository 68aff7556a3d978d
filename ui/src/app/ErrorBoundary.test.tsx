import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import i18n from "../lib/i18n";
import { ErrorBoundary } from "./ErrorBoundary";

function Broken(): never {
  throw new Error("render failed");
}

describe("ErrorBoundary", () => {
  it.each([
    ["en", "Something went wrong", "Reload"],
    ["zh-TW", "發生錯誤", "重新載入"],
    ["de", "Etwas ist schiefgelaufen", "Neu laden"],
  ])("replaces a view that fails to render with the %s error screen", async (language, title, reload) => {
    await act(async () => {
      await i18n.changeLanguage(language);
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading").textContent).toBe(title);
    expect(screen.getByRole("button").textContent).toBe(reload);
    expect(error).toHaveBeenCalledWith("Failed to render:", expect.any(Error), expect.anything());
    error.mockRestore();
  });
});
