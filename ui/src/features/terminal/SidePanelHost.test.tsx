import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../../lib/i18n";
import { SidePanelHost, type SidePanelEntry } from "./SidePanelHost";
import { OPEN_PANEL_KEY, type SidePanelKey } from "./sidePanels";

// Each panel counts how often it was built and keeps a click count of its own.
let built: Record<string, number> = {};

function Probe({ name }: { name: string }) {
  const [clicks, setClicks] = useState(0);
  useEffect(() => {
    built[name] = (built[name] ?? 0) + 1;
  }, [name]);
  return (
    <button type="button" data-testid={`probe-${name}`} onClick={() => setClicks((count) => count + 1)}>
      {clicks}
    </button>
  );
}

const entries: SidePanelEntry[] = (["channel", "spec"] as SidePanelKey[]).map((key) => ({
  key,
  icon: <span />,
  render: () => <Probe name={key} />,
}));

const railButton = (key: SidePanelKey) => screen.getByRole("button", { name: i18n.t(`terminal:panels.${key}`) });

describe("SidePanelHost", () => {
  beforeEach(async () => {
    built = {};
    window.localStorage.clear();
    await i18n.changeLanguage("en");
  });
  afterEach(() => window.localStorage.clear());

  it.each([
    [null, null],
    ["spec", "spec"],
    ["channel", "channel"],
    ["no-such-panel", null],
  ])("with %j stored as the open panel, builds every panel at start and shows %j", (stored, shown) => {
    if (stored !== null) window.localStorage.setItem(OPEN_PANEL_KEY, stored);
    render(<SidePanelHost panels={entries} />);
    expect(built).toEqual({ channel: 1, spec: 1 });
    for (const key of ["channel", "spec"]) {
      expect((screen.getByTestId(`probe-${key}`).parentElement as HTMLElement).style.display).toBe(key === shown ? "flex" : "none");
    }
    // The rail offers every panel all the same.
    expect(railButton("channel")).toBeTruthy();
    expect(railButton("spec")).toBeTruthy();
  });

  it("keeps a panel, with its state, while closed and reopened", () => {
    render(<SidePanelHost panels={entries} />);
    act(() => fireEvent.click(railButton("channel")));
    expect(built).toEqual({ channel: 1, spec: 1 });
    act(() => fireEvent.click(screen.getByTestId("probe-channel")));
    act(() => fireEvent.click(screen.getByTestId("probe-channel")));

    act(() => fireEvent.click(railButton("spec"))); // another panel replaces it
    expect(built).toEqual({ channel: 1, spec: 1 });
    const channel = screen.getByTestId("probe-channel");
    expect((channel.parentElement as HTMLElement).style.display).toBe("none");
    expect(channel.textContent).toBe("2");

    act(() => fireEvent.click(railButton("spec"))); // closed: nothing shown, both kept
    act(() => fireEvent.click(railButton("channel")));
    expect(built).toEqual({ channel: 1, spec: 1 });
    expect(screen.getByTestId("probe-channel").textContent).toBe("2");
    expect((screen.getByTestId("probe-channel").parentElement as HTMLElement).style.display).toBe("flex");
  });
});
