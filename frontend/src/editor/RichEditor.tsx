// The page editor: shows the host's markdown and hands edits back after a pause. Saving is the
// host's business.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { EditorContent, useEditor } from "@tiptap/react";
import type { Editor } from "@tiptap/core";
import { editorExtensions } from "./extensions";
import { EDITOR_BASE, markdownOf, setMarkdown } from "./markdown";
import { BlockGutter, BubbleMenu, LinkEditor, MediaPopover, SlashMenu, useLinkRequests, useMediaRequests } from "./EditorChrome";
import type { LinkRequest } from "./EditorChrome";
import { mediaLinksForDisplay, mediaLinksForSave, withoutUnkeptImages } from "./mediaLinks";
import { mediaStorage } from "./plugins";
import { owing } from "../lib/owed";
import { mergeTexts } from "../lib/mergeText";
import type { UploadContext } from "./plugins";
import "./prosemirror.css";
import "./editor.css";

export interface RichEditorProps {
  value: string;
  onChange(markdown: string): void;
  readOnly?: boolean;
  placeholder?: string;
  reportPauseMs?: number;
  rawMarkdown?: boolean;
  // The folder uploads, pasted and dropped files and fetched media go to; none turns them off.
  uploadContext?: UploadContext | null;
  // With the page's folder address the editor shows the page's relative "./" media through it
  // and hands them back relative; without it the host does that (or there are none).
  assetBase?: string | null;
  onReady?(editor: Editor | null): void;
  // The text box's accessible name; "Page text" in the page's language by default.
  label?: string;
  // Set to a function that hands an edit still waiting for its pause to onChange at once.
  reportNow?: { current: (() => void) | null };
}

// An edit waiting for its pause: the markdown, and the text it was made on.
interface Waiting {
  timer: ReturnType<typeof setTimeout>;
  markdown: string;
  base: string;
}

// Texts compared by lines end in a line break, so that a last line is the same line with or
// without one.
const withEnd = (text: string) => (text.endsWith("\n") ? text : `${text}\n`);

export function RichEditor({
  value,
  onChange,
  readOnly = false,
  placeholder = "",
  reportPauseMs = 700,
  rawMarkdown = false,
  uploadContext = null,
  assetBase = null,
  onReady,
  label,
  reportNow,
}: RichEditorProps) {
  // What the host gives and gets is the stored form; the editor holds the shown form.
  const baseRef = useRef(assetBase);
  baseRef.current = assetBase;
  const shown = (markdown: string) => mediaLinksForDisplay(markdown, baseRef.current);
  const stored = (markdown: string) => withoutUnkeptImages(mediaLinksForSave(markdown, baseRef.current));
  const { t } = useTranslation();
  // The text the host gave last, and the edit waiting for its pause to end.
  const known = useRef(value);
  // The markdown last handed to the host: the host passing it back is no new value.
  const reported = useRef<string | null>(null);
  // The text the document held when it last agreed with the host (given by it, or reported to
  // it): the base an edit still waiting was made on.
  const synced = useRef(value);
  const pending = useRef<Waiting | null>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  // An edit waiting for its pause is owed to the host: the program's end hands it on at once.
  const owes = useRef<((owes: boolean) => void) | null>(null);
  owes.current ??= owing(() => flush());
  const hold = (next: Waiting | null) => {
    pending.current = next;
    owes.current!(next !== null);
  };

  const flush = () => {
    const p = pending.current;
    if (!p) return;
    clearTimeout(p.timer);
    hold(null);
    reported.current = p.markdown;
    synced.current = p.markdown;
    onChangeRef.current(p.markdown);
  };
  if (reportNow) reportNow.current = flush;

  const editor = useEditor({
    ...EDITOR_BASE,
    extensions: editorExtensions({ placeholder }),
    content: mediaLinksForDisplay(value, assetBase),
    editable: !readOnly,
    immediatelyRender: true,
    editorProps: { attributes: { class: "rich-editor-body", "data-testid": "rich-editor", spellcheck: "true", dir: "auto", role: "textbox", "aria-multiline": "true", "aria-label": label ?? t("editor.bodyLabel") } },
    onUpdate: ({ editor: ed, transaction }) => {
      // Only an edit of the document counts (switching editability also announces an update).
      if (!transaction.docChanged) return;
      // An edit is reported whenever the text differs from what the host last gave, including
      // in a page that started out empty.
      const markdown = stored(markdownOf(ed));
      if (pending.current) clearTimeout(pending.current.timer);
      if (markdown === known.current) {
        hold(null);
        return;
      }
      hold({ markdown, base: pending.current?.base ?? synced.current, timer: setTimeout(flush, reportPauseMs) });
    },
  });

  // A task's box ticked with the pointer while the text is not focused: the item's own handler
  // starts its change, then focuses the text in the middle of it (at once, in a WebKit view,
  // which reads as Safari), and the focus's own transaction lands first, so the change is
  // refused as stale and the tick is lost. Focused before that handler runs, it goes through.
  useEffect(() => {
    if (!editor) return;
    const dom = editor.view.dom;
    const focusFirst = (event: Event) => {
      const box = event.target;
      if (box instanceof HTMLInputElement && box.type === "checkbox" && editor.isEditable && !editor.view.hasFocus()) editor.view.focus();
    };
    dom.addEventListener("change", focusFirst, true);
    return () => dom.removeEventListener("change", focusFirst, true);
  }, [editor]);

  // A new value from the host that is not the editor's own last report replaces the content.
  useEffect(() => {
    if (!editor) return;
    // The raw view edits the host's value itself: an edit still waiting goes to the host first,
    // which passes it back.
    if (rawMarkdown && pending.current) {
      flush();
      return;
    }
    const lastProduced = pending.current?.markdown ?? stored(markdownOf(editor));
    // The raw view edits the text itself: the document follows every keystroke of it.
    const own = rawMarkdown
      ? value === lastProduced
      : value === lastProduced || value === known.current || value === reported.current;
    if (own) {
      known.current = value;
      if (!pending.current) synced.current = value;
      return;
    }
    const waiting = pending.current;
    if (waiting) clearTimeout(waiting.timer);
    hold(null);
    known.current = value;
    synced.current = value;
    if (!waiting) {
      setMarkdown(editor, shown(value));
      return;
    }
    // Letters typed and not yet reported are kept: merged with the host's new text, shown, and
    // reported after the pause like any edit.
    const merged = mergeTexts(withEnd(waiting.base), withEnd(waiting.markdown), withEnd(value));
    setMarkdown(editor, shown(merged));
    const markdown = stored(markdownOf(editor));
    if (markdown !== value) hold({ markdown, base: value, timer: setTimeout(flush, reportPauseMs) });
  }, [editor, value, rawMarkdown]);

  // The folder's address arrives after the first render: the page's media are shown through it
  // as soon as it is known (an edit waiting is reported first, in the form it was made).
  const shownBase = useRef(assetBase);
  useEffect(() => {
    if (!editor || shownBase.current === assetBase) return;
    const before = shownBase.current;
    shownBase.current = assetBase;
    if (rawMarkdown) return;
    // The document as it is now (edits included), read back under the address it was shown with.
    const current = withoutUnkeptImages(mediaLinksForSave(markdownOf(editor), before));
    // A page without relative media reads the same under any address and is left as it is.
    const next = shown(current);
    if (next !== markdownOf(editor)) setMarkdown(editor, next);
  }, [editor, assetBase, rawMarkdown]);

  useEffect(() => {
    if (editor && editor.isEditable === readOnly) editor.setEditable(!readOnly, false);
  }, [editor, readOnly]);

  const folderId = uploadContext?.folderId ?? null;
  const uploadBase = uploadContext?.assetBase ?? assetBase;
  useEffect(() => {
    if (editor) mediaStorage(editor).upload = folderId !== null ? { folderId, assetBase: uploadBase } : null;
  }, [editor, folderId, uploadBase]);

  const wrap = useRef<HTMLDivElement>(null);
  const [link, setLink] = useState<LinkRequest | null>(null);
  useLinkRequests(rawMarkdown ? null : editor, setLink);
  const [media, closeMedia] = useMediaRequests(editor, !rawMarkdown && !readOnly && folderId !== null);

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
  return (
    <div className="rich-editor-wrap" ref={wrap}>
      <EditorContent editor={editor} className="rich-editor" />
      {editor && !readOnly ? (
        <>
          <SlashMenu editor={editor} />
          <BubbleMenu editor={editor} linkOpen={link !== null} onLink={(anchor) => setLink({ anchor })} />
          <BlockGutter editor={editor} container={wrap} />
          {link ? <LinkEditor editor={editor} request={link} onClose={() => setLink(null)} /> : null}
          {media ? <MediaPopover key={`${media.kind}:${media.at.pos}`} editor={editor} kind={media.kind} at={media.at} onClose={closeMedia} /> : null}
        </>
      ) : null}
    </div>
  );
}
