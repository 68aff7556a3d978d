// The palette's search field: the search (or "@ai") icon and badge, the input, its clear button
// and the button that opens the library.
import { BookOpen, Search, Sparkles, X } from "lucide-react";
import type { ClipboardEvent as ReactClipboardEvent, KeyboardEvent as ReactKeyboardEvent, RefObject } from "react";
import { useTranslation } from "react-i18next";
import { isDesktopShell } from "../../lib/bridge";
import { windowsApi } from "../../lib/api";
import { logFailure } from "./paletteWindow";

interface PaletteSearchBarProps {
  inputRef: RefObject<HTMLInputElement | null>;
  aiMode: boolean;
  value: string;
  onChange: (text: string) => void;
  onKeyDown: (event: ReactKeyboardEvent<HTMLInputElement>) => void;
  onPaste: (event: ReactClipboardEvent<HTMLInputElement>) => void;
  onClear: () => void;
  onLeaveAi: () => void;
}

export function PaletteSearchBar({ inputRef, aiMode, value, onChange, onKeyDown, onPaste, onClear, onLeaveAi }: PaletteSearchBarProps) {
  const { t } = useTranslation("palette");
  return (
    <div className="palette__search">
      {aiMode ? (
        <Sparkles size={16} className="palette__search-icon palette__accent" />
      ) : (
        <Search size={16} className="palette__search-icon" />
      )}
      {aiMode && (
        <span className="palette__ai-badge" data-testid="ai-badge">
          @ai
          <button type="button" onClick={onLeaveAi} aria-label={t("ai.leave")}>
            <X size={12} />
          </button>
        </span>
      )}
      <input
        ref={inputRef}
        className="palette__input"
        value={value}
        placeholder={aiMode ? t("ai.placeholder") : t("search.placeholder")}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        spellCheck={false}
        autoComplete="off"
        aria-label={t("search.placeholder")}
        data-testid="palette-input"
      />
      {value !== "" && (
        <button type="button" className="palette-icon-button" onClick={onClear} aria-label={t("search.clear")}>
          <X size={14} />
        </button>
      )}
      <button
        type="button"
        className="palette-icon-button"
        title={t("search.openLibrary")}
        aria-label={t("search.openLibrary")}
        onClick={() => {
          if (isDesktopShell()) windowsApi.showLibraryWindow().catch(logFailure("Failed to show library window:"));
        }}
      >
        <BookOpen size={16} />
      </button>
    </div>
  );
}
