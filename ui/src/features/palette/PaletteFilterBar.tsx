// Tag chips and a folder select that narrow the palette's list. When the chips need more than one
// line, a toggle shows all of them ("…") or folds them back to one line ("⌃").
import { useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Folder, Tag } from "./types";

export interface PaletteFilterBarProps {
  tags: Tag[];
  folders: Folder[];
  activeTagIds: string[];
  activeFolderId: string | null;
  onToggleTag: (id: string) => void;
  onChooseFolder: (id: string | null) => void;
}

export function PaletteFilterBar({ tags, folders, activeTagIds, activeFolderId, onToggleTag, onChooseFolder }: PaletteFilterBarProps) {
  const { t } = useTranslation("palette");
  const [expanded, setExpanded] = useState(false);
  const [overflows, setOverflows] = useState(false);
  const wrappedRef = useRef<HTMLDivElement>(null);
  const oneLineRef = useRef<HTMLDivElement>(null);

  const ordered = [...tags.filter((tag) => activeTagIds.includes(tag.id)), ...tags.filter((tag) => !activeTagIds.includes(tag.id))];

  // Measure the chips once wrapped and once on one line.
  useLayoutEffect(() => {
    const wrapped = wrappedRef.current?.offsetHeight ?? 0;
    const oneLine = oneLineRef.current?.offsetHeight ?? 0;
    setOverflows(wrapped - oneLine > 2);
  });

  const chips = (interactive: boolean) =>
    ordered.map((tag) => {
      const active = activeTagIds.includes(tag.id);
      return (
        <button
          key={tag.id}
          type="button"
          tabIndex={interactive ? 0 : -1}
          aria-pressed={active}
          className={`palette__chip palette__chip--toggle${active ? " palette__chip--active" : ""}`}
          style={tag.color ? { borderColor: tag.color, color: active ? undefined : tag.color } : undefined}
          onClick={interactive ? () => onToggleTag(tag.id) : undefined}
        >
          {tag.name}
        </button>
      );
    });

  return (
    <div className="palette__filter" data-testid="filter-bar">
      <div className="palette__filter-chips-box">
        <div className={`palette__filter-chips${expanded ? "" : " palette__filter-chips--folded"}`}>{chips(true)}</div>
        <div className="palette__filter-measure" aria-hidden="true">
          <div ref={wrappedRef} className="palette__filter-chips">
            {chips(false)}
          </div>
          <div ref={oneLineRef} className="palette__filter-chips palette__filter-chips--folded">
            {chips(false)}
          </div>
        </div>
      </div>
      {overflows && (
        <button type="button" className="palette-icon-button" onClick={() => setExpanded((value) => !value)}>
          {expanded ? "⌃" : "…"}
        </button>
      )}
      {folders.length > 0 && (
        <select
          className="palette__folder"
          value={activeFolderId ?? ""}
          onChange={(event) => onChooseFolder(event.target.value === "" ? null : event.target.value)}
          aria-label={t("filter.allFolders")}
        >
          <option value="">{t("filter.allFolders")}</option>
          {folders.map((folder) => (
            <option key={folder.id} value={folder.id}>
              {folder.name}
            </option>
          ))}
        </select>
      )}
    </div>
  );
}
