// The page editor: shows the host's markdown and hands edits back after a pause. Saving is the
// host's business.
import { useEffect, useRef } from "react";
import { EditorContent, useEditor } from "@tiptap/react";
import type { Editor } from "@tiptap/core";
import { editorExtensions } from "./extensions";
import { markdownOf, setMarkdown } from "./markdown";
import "./editor.css";

export interface RichEditorProps {
  value: string;
  onChange(markdown: string): void;
  readOnly?: boolean;
  placeholder?: string;
  reportPauseMs?: number;
  rawMarkdown?: boolean;
  onReady?(editor: Editor | null): void;
}

export function RichEditor({
  value,
  onChange,
  readOnly = false,
  placeholder = "",
  reportPauseMs = 700,
  rawMarkdown = false,
  onReady,
}: RichEditorProps) {
  // The text the host gave last, and the edit waiting for its pause to end.
  const known = useRef(value);
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; markdown: string } | null>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;

  const flush = () => {
    const p = pending.current;
    if (!p) return;
    clearTimeout(p.timer);
    pending.current = null;
    onChangeRef.current(p.markdown);
  };

  const editor = useEditor({
    extensions: editorExtensions({ placeholder }),
    content: value,
    editable: !readOnly,
    immediatelyRender: true,
    editorProps: { attributes: { class: "rich-editor-body", "data-testid": "rich-editor", spellcheck: "true" } },
    onUpdate: ({ editor: ed }) => {
      // An edit is reported whenever the text differs from what the host last gave, including
      // in a page that started out empty.
      const markdown = markdownOf(ed);
      if (pending.current) clearTimeout(pending.current.timer);
      if (markdown === known.current) {
        pending.current = null;
        return;
      }
      pending.current = { markdown, timer: setTimeout(flush, reportPauseMs) };
    },
  });

  // A new value from the host that is not the editor's own last report replaces the content.
  useEffect(() => {
    if (!editor) return;
    const lastProduced = pending.current?.markdown ?? markdownOf(editor);
    if (value === lastProduced || value === known.current) {
      known.current = value;
      return;
    }
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = null;
    setMarkdown(editor, value);
    known.current = value;
  }, [editor, value]);

  useEffect(() => {
    editor?.setEditable(!readOnly);
  }, [editor, readOnly]);

  useEffect(() => {
    onReady?.(editor ?? null);
    return () => onReady?.(null);
  }, [editor, onReady]);

  // Going away with an edit still waiting reports it at once.
  useEffect(() => () => flush(), []);

  if (rawMarkdown) {
    return (
      <textarea
        className="rich-editor-raw"
        data-testid="rich-editor-raw"
        spellCheck={false}
        value={value}
        readOnly={readOnly}
        onChange={(e) => onChangeRef.current(e.target.value)}
      />
    );
  }
  return <EditorContent editor={editor} className="rich-editor" />;
}
