// The palette window's theme and font scale on the document element: "system" follows the
// system's colour scheme, "light" is light, anything else dark.
import { readSystemTheme, watchSystemTheme } from "../../app/theme";

export function applyPaletteTheme(root: HTMLElement, theme: string | undefined, fontScale: string | undefined): () => void {
  const apply = (system: "dark" | "light") => {
    const resolved = theme === "system" ? system : theme === "light" ? "light" : "dark";
    root.classList.toggle("dark", resolved === "dark");
    root.classList.toggle("light", resolved === "light");
    root.style.colorScheme = theme === "system" ? "light dark" : resolved;
  };
  apply(readSystemTheme());
  root.setAttribute("data-font-scale", fontScale || "default");
  return theme === "system" ? watchSystemTheme(apply) : () => {};
}
