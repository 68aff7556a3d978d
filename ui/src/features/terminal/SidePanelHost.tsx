// The rail of side panels at the window's right edge and the open panel left of it. Panels join
// by passing their contents; all stay mounted while closed so they keep their state (and the
// Commands panel's library follows changes made in other windows).
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  OPEN_PANEL_KEY,
  SIDE_PANELS,
  draggedWidth,
  fittedWidth,
  panelSpec,
  readOpenPanel,
  readPanelWidth,
  type SidePanelKey,
} from "./sidePanels";

export interface SidePanelEntry {
  key: SidePanelKey;
  icon: ReactNode;
  render: (close: () => void) => ReactNode;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function SidePanelHost({ panels }: { panels: SidePanelEntry[] }) {
  const { t } = useTranslation("terminal");
  const [open, setOpen] = useState<SidePanelKey | null>(() => readOpenPanel(storage()?.getItem(OPEN_PANEL_KEY) ?? null));
  const [widths, setWidths] = useState<Record<string, number>>(() =>
    Object.fromEntries(SIDE_PANELS.map((spec) => [spec.key, readPanelWidth(spec, storage()?.getItem(spec.storageKey) ?? null)])),
  );
  const present = SIDE_PANELS.filter((spec) => panels.some((panel) => panel.key === spec.key));
  const shown = open && present.some((spec) => spec.key === open) ? open : null;

  const choose = (key: SidePanelKey | null) => {
    setOpen(key);
    if (key) storage()?.setItem(OPEN_PANEL_KEY, key);
    else storage()?.removeItem(OPEN_PANEL_KEY);
  };

  useEffect(() => {
    if (!shown) return;
    const onResize = () => {
      const spec = panelSpec(shown);
      setWidths((current) => {
        const next = fittedWidth(spec, current[shown] ?? spec.width, window.innerWidth);
        if (next === current[shown]) return current;
        storage()?.setItem(spec.storageKey, String(Math.round(next)));
        return { ...current, [shown]: next };
      });
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [shown]);

  const startResize = (event: React.MouseEvent, key: SidePanelKey) => {
    event.preventDefault();
    const spec = panelSpec(key);
    const startWidth = widths[key] ?? spec.width;
    const pressX = event.clientX;
    let latest = startWidth;
    const onMove = (move: MouseEvent) => {
      latest = draggedWidth(spec, startWidth, pressX, move.clientX, window.innerWidth);
      setWidths((current) => ({ ...current, [key]: latest }));
    };
    const onUp = () => {
      storage()?.setItem(spec.storageKey, String(Math.round(latest)));
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
  };

  if (present.length === 0) return null;
  return (
    <div className="side-panels no-drag">
      {present.map((spec) => {
        const entry = panels.find((panel) => panel.key === spec.key)!;
        return (
          <div key={spec.key} className="side-panels__panel" style={{ width: widths[spec.key], display: shown === spec.key ? "flex" : "none" }}>
            <div className="side-panels__grip" onMouseDown={(event) => startResize(event, spec.key)} />
            {entry.render(() => choose(null))}
          </div>
        );
      })}
      <nav className="side-panels__rail" aria-label={t("panels.rail")}>
        {present.map((spec) => {
          const entry = panels.find((panel) => panel.key === spec.key)!;
          return (
            <button
              key={spec.key}
              type="button"
              className={`icon-button${shown === spec.key ? " icon-button--on" : ""}`}
              title={t(spec.label)}
              aria-label={t(spec.label)}
              aria-pressed={shown === spec.key}
              onClick={() => choose(shown === spec.key ? null : spec.key)}
            >
              {entry.icon}
            </button>
          );
        })}
      </nav>
    </div>
  );
}
