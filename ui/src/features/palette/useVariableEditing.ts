// Filling the selected snippet's variables from the palette's input: the values, which one is
// being edited, the keys that edit it, and the command with the values in place.
import { useMemo, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import type { VariableEditing } from "./SnippetDetails";
import type { SnippetVariable, SnippetWithTags } from "./types";
import { cycleOption, fillVariables, initialVariableValues } from "./variables";

/** A key that types one character (no Control, Alt or Command held): it goes into a variable's value. */
function typedCharacter(event: ReactKeyboardEvent): boolean {
  return !event.ctrlKey && !event.metaKey && !event.altKey && [...event.key].length === 1;
}

function freshEditing(variables: SnippetVariable[]): VariableEditing {
  return { active: false, index: 0, values: initialVariableValues(variables) };
}

export function useVariableEditing(selected: SnippetWithTags | undefined) {
  const variables = useMemo(() => selected?.variables ?? [], [selected]);

  // A new selection (or changed variables) stops variable editing and resets the values. A search
  // answer that brings the same snippet again keeps what the user chose.
  // The key holds only what the values derive from, so answers that write absent fields
  // differently (missing, null) do not count as a change. The values are reset in the render that
  // brings the new key, so a Return waiting for the snippet's record finds them in place.
  const variablesKey = selected
    ? `${selected.id}\u0000${JSON.stringify(variables.map((v) => [v.name, v.defaultValue ?? "", v.options ?? []]))}`
    : "";
  const [state, setState] = useState(() => ({ key: variablesKey, editing: freshEditing(variables) }));
  let editing = state.editing;
  if (state.key !== variablesKey) {
    editing = freshEditing(variables);
    setState({ key: variablesKey, editing });
  }
  const setEditing = (next: VariableEditing | ((current: VariableEditing) => VariableEditing)) =>
    setState((current) => ({ key: current.key, editing: typeof next === "function" ? next(current.editing) : next }));

  const currentVariable = editing.active ? variables[editing.index] : undefined;
  const filledCommand = useMemo(
    () => (selected ? (variables.length > 0 ? fillVariables(selected.command, editing.values) : selected.command) : ""),
    [selected, variables, editing.values],
  );

  function setVariableValue(name: string, value: string) {
    setEditing((current) => ({ ...current, values: { ...current.values, [name]: value }, unfilled: undefined }));
  }

  /** Tab outside the editing starts it on the first variable. */
  function start() {
    if (variables.length > 0) setEditing({ ...editing, active: true, index: 0 });
  }

  /**
   * Whether every variable has a value. If one would be filled with empty text, the editing
   * starts on it, saying why: "git push origin ${BRANCH}:staging" used as "git push origin
   * :staging" deletes a remote branch.
   */
  function allFilled(): boolean {
    const emptyIndex = variables.findIndex((variable) => (editing.values[variable.name] ?? "") === "");
    if (emptyIndex < 0) return true;
    setEditing({ ...editing, active: true, index: emptyIndex, unfilled: variables[emptyIndex]!.name });
    return false;
  }

  /** Text pasted while a variable is edited goes into its value, as typing does; false otherwise. */
  function pasteText(text: string): boolean {
    if (!editing.active || !currentVariable) return false;
    setVariableValue(currentVariable.name, (editing.values[currentVariable.name] ?? "") + text);
    return true;
  }

  /** A key pressed in the input while a variable is edited; Return calls `onReturn`. */
  function keyDown(event: ReactKeyboardEvent, onReturn: () => void) {
    if (!currentVariable) return;
    if (typedCharacter(event)) {
      event.preventDefault();
      setVariableValue(currentVariable.name, (editing.values[currentVariable.name] ?? "") + event.key);
      return;
    }
    switch (event.key) {
      case "Backspace": {
        event.preventDefault();
        const value = [...(editing.values[currentVariable.name] ?? "")];
        setVariableValue(currentVariable.name, value.slice(0, -1).join(""));
        return;
      }
      case "ArrowUp":
      case "ArrowDown": {
        event.preventDefault();
        if (currentVariable.options?.length) {
          const value = cycleOption(currentVariable, editing.values[currentVariable.name] ?? "", event.key === "ArrowUp" ? -1 : 1);
          setVariableValue(currentVariable.name, value);
        }
        return;
      }
      case "Tab": {
        event.preventDefault();
        const step = event.shiftKey ? -1 : 1;
        setEditing({ ...editing, index: (editing.index + step + variables.length) % variables.length, unfilled: undefined });
        return;
      }
      case "Enter":
        event.preventDefault();
        onReturn();
        return;
      case "Escape":
        event.preventDefault();
        setEditing({ ...editing, active: false });
        return;
    }
  }

  return {
    editing,
    editingVariable: editing.active && currentVariable !== undefined,
    variables,
    filledCommand,
    start,
    allFilled,
    pasteText,
    keyDown,
  };
}
