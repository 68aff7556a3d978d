import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useSettingsStore } from "../features/settings/settingsStore";
import { DEFAULT_SETTINGS } from "../features/settings/defaults";
import { installFakeColorScheme } from "../test/matchMedia";
import { applyTheme, normaliseThemeChoice, resolveTheme } from "./theme";
import { ThemeProvider, useTheme } from "./ThemeProvider";

describe("theme resolution", () => {
  it.each([
    ["", "dark", "dark"],
    ["dark", "light", "dark"],
    ["light", "dark", "light"],
    ["system", "light", "light"],
    ["system", "dark", "dark"],
    ["solarized", "light", "dark"],
  ] as const)("stored %j with a %s system resolves to %s", (stored, system, expected) => {
    expect(resolveTheme(normaliseThemeChoice(stored), system)).toBe(expected);
  });

  it.each([
    ["dark", "large", ["dark"], "large"],
    ["light", "", ["light"], "default"],
  ] as const)("applies %s with font scale %j", (resolved, scale, classes, attribute) => {
    const root = document.createElement("html");
    root.classList.add(resolved === "dark" ? "light" : "dark");
    applyTheme(root, resolved, scale);
    expect([...root.classList]).toEqual(classes);
    expect(root.style.colorScheme).toBe(resolved);
    expect(root.getAttribute("data-font-scale")).toBe(attribute);
  });
});

function ShowTheme() {
  const { theme, resolvedTheme } = useTheme();
  return <span data-testid="theme">{`${theme}/${resolvedTheme}`}</span>;
}

describe("ThemeProvider", () => {
  beforeEach(() => {
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS } });
  });

  it("follows the system scheme live when the setting is system, and stops listening on unmount", () => {
    const scheme = installFakeColorScheme(true);
    useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, theme: "system" } });
    const view = render(
      <ThemeProvider>
        <ShowTheme />
      </ThemeProvider>,
    );
    expect(view.getByTestId("theme").textContent).toBe("system/dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);

    act(() => scheme.setDark(false));
    expect(view.getByTestId("theme").textContent).toBe("system/light");
    expect(document.documentElement.classList.contains("light")).toBe(true);
    expect(document.documentElement.classList.contains("dark")).toBe(false);

    view.unmount();
    expect(scheme.listenerCount()).toBe(0);
  });

  it("updates the document when the stored theme or font scale changes", () => {
    installFakeColorScheme(true);
    render(
      <ThemeProvider>
        <ShowTheme />
      </ThemeProvider>,
    );
    act(() => {
      useSettingsStore.setState({ settings: { ...DEFAULT_SETTINGS, theme: "light", libraryFontScale: "comfortable" } });
    });
    expect(document.documentElement.className).toBe("light");
    expect(document.documentElement.getAttribute("data-font-scale")).toBe("comfortable");
  });
});
