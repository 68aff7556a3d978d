// Resolves the theme for the views below it and keeps the document element in step with it.
import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { useSettingsStore } from "../features/settings/settingsStore";
import {
  applyTheme,
  normaliseThemeChoice,
  readSystemTheme,
  resolveTheme,
  watchSystemTheme,
  type ResolvedTheme,
  type ThemeChoice,
} from "./theme";

interface ThemeContextValue {
  theme: ThemeChoice;
  resolvedTheme: ResolvedTheme;
}

const ThemeContext = createContext<ThemeContextValue>({ theme: "dark", resolvedTheme: "dark" });

export function ThemeProvider({ children }: { children: ReactNode }) {
  const storedTheme = useSettingsStore((state) => state.settings.theme);
  const fontScale = useSettingsStore((state) => state.settings.libraryFontScale);
  const [systemTheme, setSystemTheme] = useState<ResolvedTheme>(readSystemTheme);

  useEffect(() => watchSystemTheme(setSystemTheme), []);

  const theme = normaliseThemeChoice(storedTheme);
  const resolvedTheme = resolveTheme(theme, systemTheme);

  useLayoutEffect(() => {
    applyTheme(document.documentElement, resolvedTheme, fontScale);
  }, [resolvedTheme, fontScale]);

  const value = useMemo(() => ({ theme, resolvedTheme }), [theme, resolvedTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext);
}
