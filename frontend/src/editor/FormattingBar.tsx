// The formatting bar a host page places above its editor once the editor exists: headings, marks,
// colours, blocks, inserts and history, the raw-markdown switch and the host's own actions.
import { useCallback, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { Editor } from "@tiptap/core";
import {
  CodeIcon,
  ImageIcon,
  LinkIcon,
  ListIcon,
  ListOrderedIcon,
  ListTodoIcon,
  MinusIcon,
  PilcrowIcon,
  QuoteIcon,
  Redo2Icon,
  RemoveFormattingIcon,
  SparklesIcon,
  SquareCodeIcon,
  TextAlignCenterIcon,
  TextAlignEndIcon,
  TextAlignStartIcon,
  Undo2Icon,
  VideoIcon,
} from "lucide-react";
import { Menu } from "../components/ui/Menu";
import {
  BAR_HIGHLIGHTS,
  EDIT_LINK_EVENT,
  MEDIA_IMAGE_EVENT,
  MEDIA_VIDEO_EVENT,
  TEXT_COLOURS,
  sendEditorEvent,
  shortcutText,
} from "./commands";
import { SwatchButton } from "./SwatchButton";
import { isMac, useEditorTick, useOutsidePress } from "./useEditorTick";

export interface OverflowAction {
  id: string;
  label: string;
  icon?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  // Why the action is disabled, shown as its tooltip.
  hint?: string | null;
  onSelect(): void;
}

export interface FormattingBarProps {
  editor: Editor | null;
  raw: boolean;
  onToggleRaw(): void;
  overflow?: OverflowAction[];
}

type Popover = "colour" | "highlight" | null;

export function FormattingBar({ editor, raw, onToggleRaw, overflow }: FormattingBarProps) {
  const { t } = useTranslation();
  useEditorTick(editor);
  const [popover, setPopover] = useState<Popover>(null);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setPopover(null), []);
  useOutsidePress(popover !== null, () => [root.current], close);
  if (!editor) return null;

  const mac = isMac();
  const title = (key: string, keys?: string) => (keys ? `${t(key)} (${shortcutText(keys, mac)})` : t(key));
  const off = raw || !editor.isEditable;
  const tool = (
    id: string,
    key: string,
    label: ReactNode,
    action: () => void,
    options: { keys?: string; active?: boolean; disabled?: boolean } = {},
  ) => {
    const text = title(key, options.keys);
    return (
      <button
        key={id}
        type="button"
        className="editor-tool"
        data-tool={id}
        title={text}
        // A button showing a short text ("H1") is named starting with that text.
        aria-label={typeof label === "string" ? `${label} ${text}` : text}
        aria-pressed={options.active === undefined ? undefined : options.active}
        disabled={off || options.disabled}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => {
          setPopover(null);
          action();
        }}
      >
        {label}
      </button>
    );
  };
  const chain = () => editor.chain().focus();
  const toggle = (which: Popover) => setPopover((p) => (p === which ? null : which));

  return (
    <div className="formatting-bar" role="toolbar" aria-label={t("editor.toolbar.label")} ref={root} data-testid="formatting-bar">
      <div className="formatting-bar-group">
        {([1, 2, 3] as const).map((level) =>
          tool(`heading${level}`, `editor.toolbar.heading${level}`, `H${level}`, () => chain().toggleHeading({ level }).run(), {
            keys: `Mod+Alt+${level}`,
            active: editor.isActive("heading", { level }),
          }),
        )}
      </div>
      <div className="formatting-bar-group">
        {tool("bold", "editor.toolbar.bold", <b>B</b>, () => chain().toggleBold().run(), { keys: "Mod+B", active: editor.isActive("bold") })}
        {tool("italic", "editor.toolbar.italic", <i>I</i>, () => chain().toggleItalic().run(), { keys: "Mod+I", active: editor.isActive("italic") })}
        {tool("underline", "editor.toolbar.underline", <u>U</u>, () => chain().toggleUnderline().run(), { keys: "Mod+U", active: editor.isActive("underline") })}
        {tool("strike", "editor.toolbar.strike", <s>S</s>, () => chain().toggleStrike().run(), { active: editor.isActive("strike") })}
        {tool("code", "editor.toolbar.code", <CodeIcon size={15} />, () => chain().toggleCode().run(), { active: editor.isActive("code") })}
        {tool("link", "editor.toolbar.link", <LinkIcon size={15} />, () => sendEditorEvent(EDIT_LINK_EVENT, editor), { keys: "Mod+E", active: editor.isActive("link") })}
      </div>
      <div className="formatting-bar-group">
        <span className="editor-tool-wrap">
          <button
            type="button"
            className="editor-tool"
            title={t("editor.toolbar.textColor")}
            aria-label={t("editor.toolbar.textColor")}
            aria-expanded={popover === "colour"}
            disabled={off}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => toggle("colour")}
          >
            A
          </button>
          {popover === "colour" ? (
            <span className="editor-swatches editor-swatches-below" role="group" aria-label={t("editor.toolbar.textColor")}>
              {TEXT_COLOURS.map((c) => (
                <SwatchButton
                  key={c.id}
                  label={t(`editor.colours.${c.id}`)}
                  onPick={() => {
                    setPopover(null);
                    // An empty selection has nothing to colour.
                    if (editor.state.selection.empty) return;
                    if (c.css) chain().setTextColor(c.css).run();
                    else chain().unsetTextColor().run();
                  }}
                >
                  <span className="editor-swatch-text" style={{ color: c.css ? c.swatch : undefined }}>
                    A
                  </span>
                </SwatchButton>
              ))}
            </span>
          ) : null}
        </span>
        <span className="editor-tool-wrap">
          <button
            type="button"
            className="editor-tool"
            title={t("editor.toolbar.highlight")}
            aria-label={t("editor.toolbar.highlight")}
            aria-expanded={popover === "highlight"}
            aria-pressed={editor.isActive("highlight")}
            disabled={off}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => toggle("highlight")}
          >
            <span className="editor-swatch" style={{ background: "#fef9c3" }} />
          </button>
          {popover === "highlight" ? (
            <span className="editor-swatches editor-swatches-below" role="group" aria-label={t("editor.toolbar.highlight")}>
              {BAR_HIGHLIGHTS.map((h) => (
                <SwatchButton
                  key={h.id}
                  label={t(`editor.highlights.${h.id}`)}
                  onPick={() => {
                    setPopover(null);
                    chain().toggleHighlight().run();
                  }}
                >
                  <span className="editor-swatch" style={{ background: h.swatch }} />
                </SwatchButton>
              ))}
            </span>
          ) : null}
        </span>
      </div>
      <div className="formatting-bar-group">
        {tool("bulletList", "editor.toolbar.bulletList", <ListIcon size={15} />, () => chain().toggleBulletList().run(), { keys: "Mod+Shift+8", active: editor.isActive("bulletList") })}
        {tool("orderedList", "editor.toolbar.orderedList", <ListOrderedIcon size={15} />, () => chain().toggleOrderedList().run(), { keys: "Mod+Shift+7", active: editor.isActive("orderedList") })}
        {tool("taskList", "editor.toolbar.taskList", <ListTodoIcon size={15} />, () => chain().toggleTaskList().run(), { keys: "Mod+Shift+9", active: editor.isActive("taskList") })}
        {tool("quote", "editor.toolbar.quote", <QuoteIcon size={15} />, () => chain().toggleBlockquote().run(), { active: editor.isActive("blockquote") })}
        {tool("codeBlock", "editor.toolbar.codeBlock", <SquareCodeIcon size={15} />, () => chain().toggleCodeBlock().run(), { active: editor.isActive("codeBlock") })}
        {tool("divider", "editor.toolbar.divider", <MinusIcon size={15} />, () => chain().setHorizontalRule().run())}
      </div>
      <div className="formatting-bar-group">
        {tool("alignLeft", "editor.toolbar.alignLeft", <TextAlignStartIcon size={15} />, () => undefined, { active: true, disabled: true })}
        {tool("alignCenter", "editor.toolbar.alignCenter", <TextAlignCenterIcon size={15} />, () => undefined, { disabled: true })}
        {tool("alignRight", "editor.toolbar.alignRight", <TextAlignEndIcon size={15} />, () => undefined, { disabled: true })}
        {tool("paragraph", "editor.toolbar.paragraph", <PilcrowIcon size={15} />, () => chain().setParagraph().run())}
      </div>
      <div className="formatting-bar-group">
        {tool("insertImage", "editor.toolbar.insertImage", <ImageIcon size={15} />, () => sendEditorEvent(MEDIA_IMAGE_EVENT, editor))}
        {tool("insertVideo", "editor.toolbar.insertVideo", <VideoIcon size={15} />, () => sendEditorEvent(MEDIA_VIDEO_EVENT, editor))}
        {tool("ai", "editor.toolbar.ai", <SparklesIcon size={15} />, () => undefined, { disabled: true })}
      </div>
      <div className="formatting-bar-group">
        {tool("undo", "editor.toolbar.undo", <Undo2Icon size={15} />, () => chain().undo().run(), { keys: "Mod+Z", disabled: !editor.can().undo() })}
        {tool("redo", "editor.toolbar.redo", <Redo2Icon size={15} />, () => chain().redo().run(), { keys: "Mod+Shift+Z", disabled: !editor.can().redo() })}
        {tool("clear", "editor.toolbar.clear", <RemoveFormattingIcon size={15} />, () => chain().unsetAllMarks().clearNodes().run())}
      </div>
      <span className="formatting-bar-spacer" />
      <button
        type="button"
        className="editor-tool formatting-bar-raw"
        aria-pressed={raw}
        title={raw ? t("editor.toolbar.richText") : t("editor.toolbar.rawMarkdown")}
        onClick={() => {
          setPopover(null);
          onToggleRaw();
        }}
      >
        {t("editor.toolbar.markdown")}
      </button>
      {overflow && overflow.length > 0 ? (
        <>
          <button
            type="button"
            className="editor-tool"
            aria-label={t("editor.toolbar.moreActions")}
            title={t("editor.toolbar.moreActions")}
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setMenuAt({ x: r.right - 200, y: r.bottom + 4 });
            }}
          >
            ⋯
          </button>
          <Menu
            open={menuAt !== null}
            at={menuAt ?? { x: 0, y: 0 }}
            label={t("editor.toolbar.moreActions")}
            onClose={() => setMenuAt(null)}
            items={overflow.map((a) => ({
              id: a.id,
              label: (
                <span title={a.disabled && a.hint ? a.hint : undefined}>
                  {a.icon ? <span aria-hidden="true">{a.icon} </span> : null}
                  {a.label}
                </span>
              ),
              disabled: a.disabled,
              danger: a.danger,
              onSelect: a.onSelect,
            }))}
          />
        </>
      ) : null}
    </div>
  );
}
