// The one way page markdown enters and leaves an editor, shared by every page that hosts one.
import { Editor } from "@tiptap/core";
import type { Editor as EditorType } from "@tiptap/core";
import { editorExtensions } from "./extensions";

// How page text is read into a document: runs of spaces stay as they are (a user who typed three
// spaces finds three spaces again), line breaks inside a paragraph still read as one space.
export const PARSE_OPTIONS = { preserveWhitespace: true } as const;

// The editor options every editor of page text shares: the base style sheet comes with the pages
// (src/editor/prosemirror.css), never as an inline <style> the content-security policy refuses.
export const EDITOR_BASE = { injectCSS: false, parseOptions: PARSE_OPTIONS } as const;

interface MarkdownStorage {
  getMarkdown(): string;
}

export function markdownOf(editor: EditorType): string {
  // A table closes with a line break of its own; a page's text ends at its last character.
  return (editor.storage as unknown as { markdown: MarkdownStorage }).markdown.getMarkdown().replace(/\n+$/, "");
}

// Replaces the editor's content with the markdown, without an undo step of its own.
export function setMarkdown(editor: EditorType, markdown: string): void {
  editor.commands.setContent(markdown, { emitUpdate: false, parseOptions: PARSE_OPTIONS });
}

// Text → document → text, as a page written by the program and opened again goes.
export function roundTrip(markdown: string): string {
  const editor = new Editor({ ...EDITOR_BASE, extensions: editorExtensions(), content: markdown });
  try {
    return markdownOf(editor);
  } finally {
    editor.destroy();
  }
}

// The document's HTML for a markdown text, as the editor would show it.
export function renderedHtml(markdown: string): string {
  const editor = new Editor({ ...EDITOR_BASE, extensions: editorExtensions(), content: markdown });
  try {
    return editor.getHTML();
  } finally {
    editor.destroy();
  }
}
