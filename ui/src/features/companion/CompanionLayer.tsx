// The workspace's companion: its settings, its mood from the panes' activity, and the view while
// it is enabled and a Claude Code agent runs.
import { useEffect, useRef } from "react";
import { useSettingsStore } from "../settings/settingsStore";
import { useTerminalStore } from "../terminal/terminalStore";
import { CompanionView } from "./CompanionView";
import { followTerminalActivity, useBuddyStore } from "./buddyStore";

export function CompanionLayer() {
  const stored = useSettingsStore((state) => state.settings.buddyConfig);
  const loaded = useSettingsStore((state) => state.loaded);
  const shown = useBuddyStore((state) => state.config.enabled && state.claudeActive);
  const detected = useRef(false);

  useEffect(() => {
    if (stored) useBuddyStore.getState().loadFromSettings(stored);
  }, [stored]);

  useEffect(() => {
    if (!loaded || stored || detected.current) return;
    detected.current = true;
    void useBuddyStore.getState().detectFromClaude();
  }, [loaded, stored]);

  useEffect(() => {
    useBuddyStore.getState().followActivity(useTerminalStore.getState().sessionActivity);
    return followTerminalActivity((listener) =>
      useTerminalStore.subscribe((state, previous) => {
        if (state.sessionActivity !== previous.sessionActivity) listener(state.sessionActivity);
      }),
    );
  }, []);

  return shown ? <CompanionView /> : null;
}
