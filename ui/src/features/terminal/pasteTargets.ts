// Each session's own paste, by session id, for panels that hand a whole text to the program in a
// pane: the text goes in as one bracketed paste, and only when the program asked for that mode.

export interface PasteTarget {
  /** Whether the program in the pane has bracketed paste on. */
  bracketedPaste: () => boolean;
  /** Pastes through the view, wrapped in the bracketed-paste markers when the mode is on. */
  paste: (text: string) => void;
}

const targets = new Map<string, PasteTarget>();

export function registerPasteTarget(sessionId: string, target: PasteTarget): () => void {
  targets.set(sessionId, target);
  return () => {
    if (targets.get(sessionId) === target) targets.delete(sessionId);
  };
}

export function pasteTarget(sessionId: string): PasteTarget | undefined {
  return targets.get(sessionId);
}
