// A controllable colour-scheme query for jsdom, which has no matchMedia of its own.
type Listener = (event: MediaQueryListEvent) => void;

export interface FakeColorScheme {
  setDark(dark: boolean): void;
  listenerCount(): number;
}

export function installFakeColorScheme(initiallyDark: boolean): FakeColorScheme {
  let dark = initiallyDark;
  const listeners = new Set<Listener>();
  window.matchMedia = ((query: string) => ({
    media: query,
    get matches() {
      return dark;
    },
    addEventListener: (_type: string, listener: Listener) => listeners.add(listener),
    removeEventListener: (_type: string, listener: Listener) => listeners.delete(listener),
    // The legacy form, which the terminal widget uses for the pixel ratio; never fired here.
    addListener: () => {},
    removeListener: () => {},
  })) as unknown as typeof window.matchMedia;
  return {
    setDark(next) {
      dark = next;
      for (const listener of [...listeners]) listener({ matches: next } as MediaQueryListEvent);
    },
    listenerCount: () => listeners.size,
  };
}
