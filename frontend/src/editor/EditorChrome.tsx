// What the editor shows around its text: the slash menu, the bubble menu over a selection, the
// link editor, the media popover and the block gutter.
import { useCallback, useEffect, useRef, useState } from "react";
import type { CSSProperties, ReactNode, RefObject } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import type { Editor } from "@tiptap/core";
import { NodeSelection, TextSelection } from "@tiptap/pm/state";
import { LinkIcon, RemoveFormattingIcon } from "lucide-react";
import { linkNotOpened } from "../components/openLink";
import { plugins } from "../lib/plugins";
import {
  BUBBLE_HIGHLIGHTS,
  EDIT_LINK_EVENT,
  MEDIA_IMAGE_EVENT,
  MEDIA_VIDEO_EVENT,
  eventIsFor,
  filterSlashItems,
  linkHrefFrom,
  shortcutText,
} from "./commands";
import type { SlashItem } from "./commands";
import { fetchUrl, mediaStorage, slashState, uploadFile } from "./plugins";
import type { SlashKeys } from "./plugins";
import { SwatchButton } from "./SwatchButton";
import { isMac, useEditorTick, useOutsidePress } from "./useEditorTick";
import { useFocusReturn } from "../components/ui/useFocusReturn";

function keep(e: React.MouseEvent) {
  // Menu buttons leave the focus (and the selection) in the editor.
  e.preventDefault();
}

function clampLeft(left: number, width: number): number {
  return Math.max(8, Math.min(left, window.innerWidth - width - 8));
}

// ---- Slash menu ------------------------------------------------------------------------------

export function SlashMenu({ editor }: { editor: Editor }) {
  const { t } = useTranslation();
  useEditorTick(editor);
  const slash = editor.isEditable ? slashState(editor.state) : null;
  const [active, setActive] = useState(0);
  const titleOf = (item: SlashItem) => t(`editor.slash.${item.id}.title`);
  const groups = slash ? filterSlashItems(slash.query, titleOf) : [];
  const flat = groups.flatMap((g) => g.items);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => setActive(0), [slash?.query, slash?.from]);

  const run = (item: SlashItem) => {
    const current = slashState(editor.state);
    if (!current) return;
    editor.chain().focus().deleteRange({ from: current.from, to: current.to }).run();
    item.run(editor);
  };

  // The menu's keys, while it shows.
  const latest = useRef({ flat, active, run });
  latest.current = { flat, active, run };
  useEffect(() => {
    const storage = (editor.storage as unknown as { slashMenu: SlashKeys }).slashMenu;
    storage.onKey = (event) => {
      const { flat: items, active: index, run: go } = latest.current;
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        if (items.length === 0) return true;
        const step = event.key === "ArrowDown" ? 1 : -1;
        setActive((index + step + items.length) % items.length);
        return true;
      }
      if (event.key === "Enter") {
        const item = items[index];
        if (!item) return false;
        go(item);
        return true;
      }
      return false;
    };
    return () => {
      storage.onKey = null;
    };
  }, [editor]);

  useEffect(() => {
    listRef.current?.querySelector("[aria-selected='true']")?.scrollIntoView({ block: "nearest" });
  }, [active]);

  if (!slash) return null;
  const caret = editor.view.coordsAtPos(slash.to);
  const below = caret.bottom + 6;
  const style: CSSProperties = {
    left: clampLeft(caret.left, 280),
    top: below + 360 > window.innerHeight && caret.top > 380 ? caret.top - 6 - 360 : below,
  };
  let index = -1;
  return createPortal(
    <div className="editor-popover slash-menu" role="listbox" aria-label={t("editor.slash.label")} style={style} ref={listRef} data-testid="slash-menu">
      {flat.length === 0 ? (
        <div className="slash-menu-empty">{t("editor.slash.noMatches")}</div>
      ) : (
        groups.map((group) => (
          <div key={group.group} role="group" aria-label={t(`editor.slash.groups.${group.group}`)}>
            <div className="slash-menu-group">{t(`editor.slash.groups.${group.group}`)}</div>
            {group.items.map((item) => {
              index += 1;
              const mine = index;
              return (
                <div
                  key={item.id}
                  role="option"
                  aria-selected={mine === active}
                  className="slash-menu-item"
                  onMouseDown={keep}
                  onMouseEnter={() => setActive(mine)}
                  onClick={() => run(item)}
                >
                  <span className="slash-menu-icon" aria-hidden="true">
                    {typeof item.icon === "string" ? item.icon : <item.icon size={16} />}
                  </span>
                  <span className="slash-menu-text">
                    <span className="slash-menu-title">{titleOf(item)}</span>
                    <span className="slash-menu-description">{t(`editor.slash.${item.id}.description`)}</span>
                  </span>
                </div>
              );
            })}
          </div>
        ))
      )}
    </div>,
    document.body,
  );
}

// ---- Link editor -----------------------------------------------------------------------------

export interface LinkRequest {
  // Under this rectangle (from the bubble menu), else at the top centre of the window.
  anchor: DOMRect | null;
}

export function LinkEditor({ editor, request, onClose }: { editor: Editor; request: LinkRequest; onClose: () => void }) {
  const { t } = useTranslation();
  const root = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const saved = useRef({ from: editor.state.selection.from, to: editor.state.selection.to });
  const [text, setText] = useState(() => String(editor.getAttributes("link").href ?? ""));
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  useOutsidePress(true, () => [root.current], onClose);

  const apply = () => {
    const typed = text.trim();
    const chain = editor.chain().focus().setTextSelection(saved.current);
    if (typed === "") {
      chain.extendMarkRange("link").unsetLink().run();
      onClose();
      return;
    }
    const href = linkHrefFrom(typed);
    if (!href) {
      setError(t("editor.link.refused"));
      return;
    }
    const { from, to } = saved.current;
    const inLink = editor.isActive("link");
    if (from === to && !inLink) {
      chain.insertContent({ type: "text", text: typed, marks: [{ type: "link", attrs: { href } }] }).run();
    } else {
      chain.extendMarkRange("link").setLink({ href }).run();
    }
    onClose();
  };

  const style: CSSProperties = request.anchor
    ? { left: clampLeft(request.anchor.left, 360), top: request.anchor.bottom + 6 }
    : { left: "50%", top: 16, transform: "translateX(-50%)" };
  return createPortal(
    <div className="editor-popover link-editor" ref={root} style={style} role="dialog" aria-label={t("editor.link.label")} data-testid="link-editor">
      <input
        ref={input}
        className="link-editor-input"
        type="url"
        aria-label={t("editor.link.placeholder")}
        placeholder={t("editor.link.placeholder")}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            apply();
          } else if (e.key === "Escape") {
            e.preventDefault();
            onClose();
            editor.commands.focus();
          }
        }}
      />
      <div className="link-editor-actions">
        <button
          type="button"
          className="btn"
          disabled={text.trim() === ""}
          onClick={() => {
            const href = linkHrefFrom(text);
            if (!href) setError(t("editor.link.refused"));
            else if (!href.startsWith("#")) void plugins.openerOpenUrl({ url: href }).catch((e: unknown) => linkNotOpened(href, e));
          }}
        >
          {t("editor.link.openInNewTab")}
        </button>
        <button
          type="button"
          className="btn"
          onClick={() => {
            editor.chain().focus().setTextSelection(saved.current).extendMarkRange("link").unsetLink().run();
            onClose();
          }}
        >
          {t("editor.link.remove")}
        </button>
        <button type="button" className="btn btn-primary" onClick={apply}>
          {t("editor.link.update")}
        </button>
      </div>
      {error ? (
        <p className="editor-popover-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>,
    document.body,
  );
}

// ---- Bubble menu -----------------------------------------------------------------------------

export function BubbleMenu({ editor, linkOpen, onLink }: { editor: Editor; linkOpen: boolean; onLink: (anchor: DOMRect) => void }) {
  const { t } = useTranslation();
  useEditorTick(editor);
  const root = useRef<HTMLDivElement>(null);
  const [swatches, setSwatches] = useState(false);
  const saved = useRef<{ from: number; to: number } | null>(null);
  const { selection } = editor.state;
  const closeSwatches = useCallback(() => setSwatches(false), []);
  useOutsidePress(swatches, () => [root.current], closeSwatches);

  const show =
    editor.isEditable &&
    !selection.empty &&
    selection instanceof TextSelection &&
    (editor.isFocused || swatches || linkOpen) &&
    editor.state.doc.textBetween(selection.from, selection.to, " ").trim() !== "";
  if (!show) return null;

  const start = editor.view.coordsAtPos(selection.from);
  const end = editor.view.coordsAtPos(selection.to, -1);
  const centre = start.top === end.top ? (start.left + end.right) / 2 : start.left + 120;
  const style: CSSProperties = { left: clampLeft(centre - 150, 300), top: Math.max(8, start.top - 8), transform: "translateY(-100%)" };
  const mac = isMac();
  const withKeys = (key: string, keys: string) => `${t(key)} (${shortcutText(keys, mac)})`;
  const mark = (name: string, title: string, label: ReactNode, toggle: () => void) => (
    <button
      type="button"
      className="editor-tool"
      title={title}
      aria-label={title}
      aria-pressed={editor.isActive(name)}
      data-tool={name}
      onMouseDown={keep}
      onClick={toggle}
    >
      {label}
    </button>
  );

  return createPortal(
    <div className="editor-popover bubble-menu" ref={root} style={style} role="toolbar" aria-label={t("editor.bubble.label")} data-testid="bubble-menu">
      {mark("bold", withKeys("editor.toolbar.bold", "Mod+B"), "B", () => editor.chain().focus().toggleBold().run())}
      {mark("italic", withKeys("editor.toolbar.italic", "Mod+I"), "I", () => editor.chain().focus().toggleItalic().run())}
      {mark("underline", withKeys("editor.toolbar.underline", "Mod+U"), "U", () => editor.chain().focus().toggleUnderline().run())}
      {mark("strike", t("editor.toolbar.strike"), "S", () => editor.chain().focus().toggleStrike().run())}
      {mark("code", t("editor.toolbar.code"), "</>", () => editor.chain().focus().toggleCode().run())}
      <span className="editor-tool-divider" aria-hidden="true" />
      <span className="editor-tool-wrap">
        <button
          type="button"
          className="editor-tool"
          title={t("editor.toolbar.highlight")}
          aria-label={t("editor.toolbar.highlight")}
          aria-pressed={editor.isActive("highlight")}
          aria-expanded={swatches}
          onMouseDown={keep}
          onClick={() => {
            saved.current = { from: selection.from, to: selection.to };
            setSwatches((s) => !s);
          }}
        >
          <span className="editor-swatch" style={{ background: "#fef9c3" }} />
        </button>
        {swatches ? (
          <span className="editor-swatches" role="group" aria-label={t("editor.toolbar.highlight")}>
            {BUBBLE_HIGHLIGHTS.map((h) => (
              <SwatchButton
                key={h.id}
                label={t(`editor.highlights.${h.id}`)}
                onPick={() => {
                  const chain = editor.chain().focus();
                  if (saved.current) chain.setTextSelection(saved.current);
                  chain.toggleHighlight().run();
                  setSwatches(false);
                }}
              >
                <span className="editor-swatch" style={{ background: h.swatch }} />
              </SwatchButton>
            ))}
            <SwatchButton
              label={t("editor.bubble.removeHighlight")}
              onPick={() => {
                const chain = editor.chain().focus();
                if (saved.current) chain.setTextSelection(saved.current);
                chain.unsetHighlight().run();
                setSwatches(false);
              }}
            >
              ×
            </SwatchButton>
          </span>
        ) : null}
      </span>
      {mark("link", withKeys("editor.toolbar.link", "Mod+E"), <LinkIcon size={15} />, () => {
        const button = root.current?.querySelector<HTMLElement>("[data-tool='link']");
        onLink((button ?? root.current!).getBoundingClientRect());
      })}
      <span className="editor-tool-divider" aria-hidden="true" />
      <button
        type="button"
        className="editor-tool"
        title={t("editor.toolbar.clear")}
        aria-label={t("editor.toolbar.clear")}
        onMouseDown={keep}
        onClick={() => editor.chain().focus().unsetAllMarks().run()}
      >
        <RemoveFormattingIcon size={15} />
      </button>
    </div>,
    document.body,
  );
}

// ---- Media popover ---------------------------------------------------------------------------

export type MediaKind = "image" | "video";

export function MediaPopover({ editor, kind, at, onClose }: { editor: Editor; kind: MediaKind; at: { x: number; y: number; pos: number }; onClose: () => void }) {
  const { t } = useTranslation();
  const root = useRef<HTMLDivElement>(null);
  const [tab, setTab] = useState<"upload" | "url">("upload");
  const [url, setUrl] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  useOutsidePress(!busy, () => [root.current], onClose);
  // Opened from the slash menu, the popover takes the keys (its first tab) and gives them back
  // to the editor when it closes.
  useFocusReturn(true, root);
  const upload = mediaStorage(editor).upload;

  const attempt = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  if (!upload) return null;
  const fetchIt = () => {
    const typed = url.trim();
    if (!typed) return;
    void attempt(() => fetchUrl(editor, upload, typed, at.pos));
  };

  return createPortal(
    <div
      className="editor-popover media-popover"
      ref={root}
      role="dialog"
      aria-label={kind === "image" ? t("editor.media.insertImage") : t("editor.media.insertVideo")}
      style={{ left: clampLeft(at.x, 320), top: at.y + 6 }}
      data-testid="media-popover"
      onKeyDown={(e) => {
        if (e.key === "Escape" && !busy) {
          e.preventDefault();
          onClose();
        }
      }}
    >
      <div className="media-popover-title">{kind === "image" ? t("editor.media.insertImage") : t("editor.media.insertVideo")}</div>
      <div className="media-popover-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "upload"} className="folder-tab" onClick={() => setTab("upload")}>
          {t("editor.media.upload")}
        </button>
        <button type="button" role="tab" aria-selected={tab === "url"} className="folder-tab" onClick={() => setTab("url")}>
          {t("editor.media.url")}
        </button>
      </div>
      {tab === "upload" ? (
        <div className="media-popover-body">
          <input
            ref={fileInput}
            type="file"
            hidden
            accept="image/*,video/*"
            disabled={busy}
            data-testid="media-file"
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = "";
              if (file) void attempt(() => uploadFile(editor, upload, file, at.pos));
            }}
          />
          {/* A button, not a label around the hidden input: a label takes no focus, and the
              keyboard could not reach the file chooser. */}
          <button type="button" className={`btn${busy ? " is-busy" : ""}`} disabled={busy} onClick={() => fileInput.current?.click()}>
            {busy ? t("editor.media.uploading") : t("editor.media.chooseFile")}
          </button>
          <p className="media-popover-hint">{kind === "image" ? t("editor.media.hintImage") : t("editor.media.hintVideo")}</p>
        </div>
      ) : (
        <div className="media-popover-body">
          <input
            className="link-editor-input"
            type="url"
            autoFocus
            aria-label={t("editor.media.url")}
            placeholder={kind === "image" ? "https://example.com/picture.png" : "https://example.com/clip.mp4"}
            value={url}
            onChange={(e) => setUrl(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                fetchIt();
              } else if (e.key === "Escape") {
                e.preventDefault();
                onClose();
              }
            }}
          />
          <button type="button" className="btn btn-primary" disabled={busy || url.trim() === ""} onClick={fetchIt}>
            {busy ? t("editor.media.fetching") : t("editor.media.embed")}
          </button>
        </div>
      )}
      {error ? (
        <p className="editor-popover-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>,
    document.body,
  );
}

// Opens the media popover on the slash menu's and the formatting bar's media events for this
// editor, at its caret; only an editable editor with an upload context takes them.
export function useMediaRequests(editor: Editor | null, enabled: boolean) {
  const [request, setRequest] = useState<{ kind: MediaKind; at: { x: number; y: number; pos: number } } | null>(null);
  useEffect(() => {
    if (!editor || !enabled) return;
    const open = (kind: MediaKind) => (event: Event) => {
      if (!eventIsFor(event, editor) || !editor.isEditable || !mediaStorage(editor).upload) return;
      const pos = editor.state.selection.from;
      const caret = editor.view.coordsAtPos(pos);
      setRequest({ kind, at: { x: caret.left, y: caret.bottom, pos } });
    };
    const image = open("image");
    const video = open("video");
    window.addEventListener(MEDIA_IMAGE_EVENT, image);
    window.addEventListener(MEDIA_VIDEO_EVENT, video);
    return () => {
      window.removeEventListener(MEDIA_IMAGE_EVENT, image);
      window.removeEventListener(MEDIA_VIDEO_EVENT, video);
    };
  }, [editor, enabled]);
  return [request, () => setRequest(null)] as const;
}

// Opens the link editor on Mod+E and the formatting bar's link button for this editor.
export function useLinkRequests(editor: Editor | null, open: (request: LinkRequest) => void) {
  const openRef = useRef(open);
  openRef.current = open;
  useEffect(() => {
    if (!editor) return;
    const onEvent = (event: Event) => {
      if (eventIsFor(event, editor) && editor.isEditable) openRef.current({ anchor: null });
    };
    window.addEventListener(EDIT_LINK_EVENT, onEvent);
    return () => window.removeEventListener(EDIT_LINK_EVENT, onEvent);
  }, [editor]);
}

// ---- Block gutter ----------------------------------------------------------------------------

const GUTTER_HIDE_MS = 140;

interface GutterSpot {
  pos: number;
  top: number;
  left: number;
}

export function BlockGutter({ editor, container }: { editor: Editor; container: RefObject<HTMLDivElement | null> }) {
  const { t } = useTranslation();
  const [spot, setSpot] = useState<GutterSpot | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const ghost = useRef<HTMLDivElement>(null);

  const cancelHide = () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = null;
  };

  useEffect(() => {
    const box = container.current;
    if (!box) return;
    const onMove = (e: MouseEvent) => {
      if (!editor.isEditable || (e.target as Element).closest?.(".block-gutter")) return;
      cancelHide();
      const view = editor.view;
      const children = [...view.dom.children] as HTMLElement[];
      const hit = children.find((c) => {
        const r = c.getBoundingClientRect();
        return e.clientY >= r.top && e.clientY <= r.bottom;
      });
      if (!hit) return;
      let found: number | null = null;
      view.state.doc.forEach((_node, offset) => {
        if (found === null && view.nodeDOM(offset) === hit) found = offset;
      });
      if (found === null) return;
      const r = hit.getBoundingClientRect();
      const outer = box.getBoundingClientRect();
      const next = { pos: found, top: r.top - outer.top + 4, left: r.left - outer.left - 44 };
      setSpot((s) => (s && s.pos === next.pos && s.top === next.top && s.left === next.left ? s : next));
    };
    const onLeave = () => {
      cancelHide();
      hideTimer.current = setTimeout(() => setSpot(null), GUTTER_HIDE_MS);
    };
    box.addEventListener("mousemove", onMove);
    box.addEventListener("mouseleave", onLeave);
    return () => {
      box.removeEventListener("mousemove", onMove);
      box.removeEventListener("mouseleave", onLeave);
      cancelHide();
    };
  }, [editor, container]);

  if (!spot || !editor.isEditable) return null;
  const block = editor.state.doc.nodeAt(spot.pos);
  if (!block) return null;

  return (
    <div className="block-gutter" style={{ top: spot.top, left: spot.left }} onMouseEnter={cancelHide} data-testid="block-gutter">
      <button
        type="button"
        className="block-gutter-button"
        title={t("editor.gutter.add")}
        aria-label={t("editor.gutter.add")}
        onMouseDown={keep}
        onClick={() => {
          const after = spot.pos + block.nodeSize;
          editor
            .chain()
            .insertContentAt(after, { type: "paragraph" })
            .setTextSelection(after + 1)
            .focus()
            .insertContent("/")
            .run();
        }}
      >
        +
      </button>
      <button
        type="button"
        className="block-gutter-button block-gutter-drag"
        title={t("editor.gutter.drag")}
        aria-label={t("editor.gutter.drag")}
        draggable
        onDragStart={(e) => {
          const view = editor.view;
          const selection = NodeSelection.create(view.state.doc, spot.pos);
          view.dispatch(view.state.tr.setSelection(selection));
          const slice = selection.content();
          const { dom, text } = view.serializeForClipboard(slice);
          e.dataTransfer.clearData();
          e.dataTransfer.setData("text/html", dom.innerHTML);
          e.dataTransfer.setData("text/plain", text);
          e.dataTransfer.effectAllowed = "copyMove";
          if (ghost.current) e.dataTransfer.setDragImage(ghost.current, 0, 0);
          // The editor's own drop then moves the block (deleting it where it was).
          view.dragging = { slice, move: true };
        }}
      >
        ⋮⋮
      </button>
      <div ref={ghost} className="block-gutter-ghost" aria-hidden="true" />
    </div>
  );
}
