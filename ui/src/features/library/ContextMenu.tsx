// A small menu at the pointer: closes on a choice, a click elsewhere or Escape.
import { useEffect, useRef } from "react";

export interface MenuEntry {
  label: string;
  danger?: boolean;
  divider?: boolean;
  disabled?: boolean;
  onSelect: () => void;
}

export function ContextMenu({ x, y, entries, onClose }: { x: number; y: number; entries: MenuEntry[]; onClose: () => void }) {
  const menu = useRef<HTMLUListElement>(null);
  useEffect(() => {
    menu.current?.querySelector("button")?.focus();
    const close = (event: Event) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        onClose();
      }
    };
    document.addEventListener("mousedown", close);
    document.addEventListener("keydown", escape, true);
    return () => {
      document.removeEventListener("mousedown", close);
      document.removeEventListener("keydown", escape, true);
    };
  }, [onClose]);
  return (
    <ul ref={menu} className="context-menu" role="menu" style={{ left: x, top: y }}>
      {entries.map((entry) => (
        <li key={entry.label} role="none" className={entry.divider ? "context-menu__divided" : undefined}>
          <button
            type="button"
            role="menuitem"
            className={entry.danger ? "context-menu__danger" : undefined}
            disabled={entry.disabled}
            onClick={() => {
              onClose();
              entry.onSelect();
            }}
          >
            {entry.label}
          </button>
        </li>
      ))}
    </ul>
  );
}
