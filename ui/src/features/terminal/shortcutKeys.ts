// The keys of the terminal workspace as the shortcut sheet and the menus show them (Linux names).

export const KEY_LABELS = {
  newTab: "Ctrl+Shift+T",
  paste: "Ctrl+Shift+V",
  copy: "Ctrl+Shift+C",
  selectAll: "Ctrl+Shift+A",
  clear: "Ctrl+Shift+K",
  search: "Ctrl+Shift+F",
  closeSearch: "Esc",
  splitRight: "Ctrl+Shift+D",
  splitDown: "Ctrl+Shift+Alt+D",
  closePane: "Ctrl+Shift+W",
  previousTab: "Ctrl+Shift+Alt+[",
  nextTab: "Ctrl+Shift+Alt+]",
  moveFocus: "Ctrl+Shift+Alt+←→↑↓",
  toggleEdit: "Ctrl+E",
  saveFile: "Ctrl+S",
  closeFileTab: "Ctrl+W",
  zoomIn: "Ctrl+Shift++",
  zoomOut: "Ctrl+Shift+-",
  zoomReset: "Ctrl+Shift+0",
  sheet: ["Ctrl+Shift", "/"],
} as const;

export interface ShortcutGroup {
  title: string;
  entries: Array<[string, string]>;
}

/** The sheet's groups as translation keys and key labels. */
export const SHORTCUT_GROUPS: ShortcutGroup[] = [
  {
    title: "shortcuts.general",
    entries: [
      ["shortcuts.newTab", KEY_LABELS.newTab],
      ["shortcuts.paste", KEY_LABELS.paste],
      ["shortcuts.clear", KEY_LABELS.clear],
      ["shortcuts.search", KEY_LABELS.search],
      ["shortcuts.closeSearch", KEY_LABELS.closeSearch],
    ],
  },
  {
    title: "shortcuts.splitPanes",
    entries: [
      ["shortcuts.splitRight", KEY_LABELS.splitRight],
      ["shortcuts.splitDown", KEY_LABELS.splitDown],
      ["shortcuts.closePane", KEY_LABELS.closePane],
    ],
  },
  {
    title: "shortcuts.navigation",
    entries: [
      ["shortcuts.previousTab", KEY_LABELS.previousTab],
      ["shortcuts.nextTab", KEY_LABELS.nextTab],
      ["shortcuts.moveFocus", KEY_LABELS.moveFocus],
    ],
  },
  {
    title: "shortcuts.fileViewer",
    entries: [
      ["shortcuts.toggleEdit", KEY_LABELS.toggleEdit],
      ["shortcuts.saveFile", KEY_LABELS.saveFile],
      ["shortcuts.closeFileTab", KEY_LABELS.closeFileTab],
    ],
  },
  {
    title: "shortcuts.fontSize",
    entries: [
      ["shortcuts.zoomIn", KEY_LABELS.zoomIn],
      ["shortcuts.zoomOut", KEY_LABELS.zoomOut],
      ["shortcuts.zoomReset", KEY_LABELS.zoomReset],
    ],
  },
];
