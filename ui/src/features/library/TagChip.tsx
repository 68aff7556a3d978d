// A tag as a coloured chip: one of the nine named hues, grey for any other colour.
import { X } from "lucide-react";
import type { MouseEvent, ReactNode } from "react";
import type { Tag } from "../palette/types";
import { tagHue } from "./libraryModel";

export interface TagChipProps {
  tag: Pick<Tag, "name" | "color">;
  active?: boolean;
  onClick?: () => void;
  onContextMenu?: (event: MouseEvent) => void;
  children?: ReactNode;
}

export function TagChip({ tag, active = false, onClick, onContextMenu }: TagChipProps) {
  const className = `tag-chip tag-hue--${tagHue(tag.color)}${active ? " tag-chip--filter" : ""}`;
  if (!onClick) return <span className={className}>{tag.name}</span>;
  return (
    <button type="button" className={className} aria-pressed={active} onClick={onClick} onContextMenu={onContextMenu}>
      {tag.name}
      {active && <X size={10} aria-hidden="true" />}
    </button>
  );
}
