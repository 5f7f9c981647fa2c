// Re-renders a view of the editor whenever its document, selection or focus changes, so that
// menus and buttons show the editor's current state.
import { useEffect, useReducer } from "react";
import type { Editor } from "@tiptap/core";

export function useEditorTick(editor: Editor | null): void {
  const [, tick] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (!editor) return;
    editor.on("transaction", tick);
    editor.on("focus", tick);
    editor.on("blur", tick);
    return () => {
      editor.off("transaction", tick);
      editor.off("focus", tick);
      editor.off("blur", tick);
    };
  }, [editor]);
}

export { isMac } from "../lib/shortcuts";

// Closes a popover on a press outside the given elements.
export function useOutsidePress(open: boolean, inside: () => (Element | null)[], onOutside: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (inside().some((el) => el?.contains(target))) return;
      onOutside();
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
  }, [open, inside, onOutside]);
}
