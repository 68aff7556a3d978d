// Theme resolution: the stored choice ("dark", "light" or "system") against the system's colour
// scheme, applied to the document element together with the font scale.

export type ThemeChoice = "dark" | "light" | "system";
export type ResolvedTheme = "dark" | "light";

/** The stored `theme` setting, "dark" when empty or unknown. */
export function normaliseThemeChoice(theme: string | undefined): ThemeChoice {
  return theme === "light" || theme === "system" ? theme : "dark";
}

export function resolveTheme(choice: ThemeChoice, systemTheme: ResolvedTheme): ResolvedTheme {
  return choice === "system" ? systemTheme : choice;
}

/** Puts the resolved theme and font scale on the document element, where the style sheets read them. */
export function applyTheme(root: HTMLElement, resolved: ResolvedTheme, fontScale: string | undefined): void {
  root.classList.toggle("dark", resolved === "dark");
  root.classList.toggle("light", resolved !== "dark");
  root.style.colorScheme = resolved;
  root.setAttribute("data-font-scale", fontScale || "default");
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

/** The system's colour scheme now ("dark" when the web view cannot tell). */
export function readSystemTheme(): ResolvedTheme {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return "dark";
  return window.matchMedia(DARK_QUERY).matches ? "dark" : "light";
}

/** Calls `onChange` whenever the system's colour scheme changes; returns the unsubscribe. */
export function watchSystemTheme(onChange: (theme: ResolvedTheme) => void): () => void {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return () => {};
  const query = window.matchMedia(DARK_QUERY);
  const listener = (event: MediaQueryListEvent) => onChange(event.matches ? "dark" : "light");
  query.addEventListener("change", listener);
  return () => query.removeEventListener("change", listener);
}
