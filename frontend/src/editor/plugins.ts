// The editor's own behaviours beyond its schema: the slash trigger, the link editor's key, the
// text-colour mark, files and media links pasted or dropped into a page, and pictures of the
// page's own files asked for again once when their load failed.
import { Extension, Mark } from "@tiptap/core";
import type { Editor } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import type { EditorState } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { toast } from "../components/ui/Toaster";
import { i18n } from "../i18n";
import { commands, unwrap } from "../lib/commands";
import { convertFileSrc } from "../lib/shell";
import type { PageAssetUpload } from "../gen/types";
import { EDIT_LINK_EVENT, sendEditorEvent, slashQueryBefore } from "./commands";
import { isDirectMediaUrl, recogniseEmbed } from "./embeds";
import { COLOUR_STYLE } from "./sanitize";
import { addressAgain } from "./mediaLinks";

// ---- Slash trigger -------------------------------------------------------------------------

export interface SlashState {
  // The range of "/" and the query, and the query itself; null when no menu is due.
  from: number;
  to: number;
  query: string;
}

interface SlashPluginState {
  active: SlashState | null;
  // The slash position the user closed the menu on with Escape: it stays closed there.
  dismissedAt: number | null;
}

export const slashKey = new PluginKey<SlashPluginState>("slashMenu");

function slashAt(state: EditorState): SlashState | null {
  const { selection } = state;
  if (!selection.empty) return null;
  const $from = selection.$from;
  if (!$from.parent.isTextblock || $from.parent.type.spec.code) return null;
  const before = $from.parent.textBetween(0, $from.parentOffset, undefined, "\ufffc");
  const found = slashQueryBefore(before);
  if (!found) return null;
  return { from: $from.pos - found.length, to: $from.pos, query: found.query };
}

export function slashState(state: EditorState): SlashState | null {
  const s = slashKey.getState(state);
  if (!s?.active || s.dismissedAt === s.active.from) return null;
  return s.active;
}

// The menu's keys go to whatever view is showing it (set by the menu while it is open).
export interface SlashKeys {
  onKey: ((event: KeyboardEvent) => boolean) | null;
}

export const SlashTrigger = Extension.create<unknown, SlashKeys>({
  name: "slashMenu",
  addStorage() {
    return { onKey: null };
  },
  addProseMirrorPlugins() {
    const storage = this.storage;
    return [
      new Plugin<SlashPluginState>({
        key: slashKey,
        state: {
          init: (_, state) => ({ active: slashAt(state), dismissedAt: null }),
          apply: (tr, prev, _old, state) => {
            const active = slashAt(state);
            const dismiss = tr.getMeta(slashKey) as { dismiss?: boolean } | undefined;
            if (dismiss?.dismiss && active) return { active, dismissedAt: active.from };
            // Closing holds only as long as the same slash is being typed after.
            const dismissedAt = active && prev.dismissedAt === active.from ? prev.dismissedAt : null;
            return { active, dismissedAt };
          },
        },
        props: {
          handleKeyDown: (view, event) => {
            if (!slashState(view.state)) return false;
            if (!["ArrowUp", "ArrowDown", "Enter", "Escape", "Tab"].includes(event.key)) return false;
            if (event.key === "Escape") {
              view.dispatch(view.state.tr.setMeta(slashKey, { dismiss: true }));
              return true;
            }
            return storage.onKey ? storage.onKey(event) : false;
          },
        },
      }),
    ];
  },
});

export function closeSlash(view: EditorView): void {
  view.dispatch(view.state.tr.setMeta(slashKey, { dismiss: true }));
}

// ---- Link editor key ----------------------------------------------------------------------

// Mod+E opens the link editor; it runs before the inline-code mark's own binding of that key,
// which stays reachable through the formatting bar and the backtick input rule.
export const LinkEditorKey = Extension.create({
  name: "linkEditorKey",
  priority: 1000,
  addKeyboardShortcuts() {
    return {
      "Mod-e": ({ editor }) => {
        sendEditorEvent(EDIT_LINK_EVENT, editor);
        return true;
      },
    };
  },
});

// ---- Text colour ----------------------------------------------------------------------------


declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    textColor: {
      setTextColor: (color: string) => ReturnType;
      unsetTextColor: () => ReturnType;
    };
  }
}

// Coloured text, stored as an inline span with a colour style.
export const TextColor = Mark.create({
  name: "textColor",
  addAttributes() {
    return { color: { default: null } };
  },
  parseHTML() {
    return [
      {
        tag: "span[style]",
        getAttrs: (el) => {
          const m = COLOUR_STYLE.exec((el as HTMLElement).getAttribute("style") ?? "");
          return m ? { color: m[1] } : false;
        },
      },
    ];
  },
  renderHTML({ mark }) {
    return ["span", { style: `color: ${mark.attrs.color}` }, 0];
  },
  addCommands() {
    return {
      setTextColor:
        (color) =>
        ({ commands: c }) =>
          c.setMark(this.name, { color }),
      unsetTextColor:
        () =>
        ({ commands: c }) =>
          c.unsetMark(this.name),
    };
  },
});

// ---- Media ----------------------------------------------------------------------------------

export interface UploadContext {
  folderId: string;
  // The shell's address of that folder: a file put into the page is shown through it and saved
  // as the page's relative link ("./shot.png"). Without it the file's own address is used.
  assetBase?: string | null;
}

export interface MediaStorage {
  upload: UploadContext | null;
}

export function mediaStorage(editor: Editor): MediaStorage {
  return (editor.storage as unknown as { media: MediaStorage }).media;
}

// An uploaded or fetched file, put into the document at the position (the selection when none):
// an image, a video, or a link to any other file, all through the shell's asset addresses.
export async function insertAsset(editor: Editor, asset: PageAssetUpload, at?: number, base?: string | null): Promise<void> {
  // With the folder's address the link is the display form of the page's relative link, which
  // the page saves as "./<file>"; the file sits in that folder, so no look-up is needed.
  const relative = asset.relative_path.replace(/^\.\//, "");
  const url = base ? `${base}/${relative}` : convertFileSrc(unwrap(await commands.resolveVaultAsset(asset.vault_path)));
  if (editor.isDestroyed) return;
  const content =
    asset.kind === "image"
      ? { type: "image", attrs: { src: url, alt: asset.filename } }
      : asset.kind === "video"
        ? { type: "video", attrs: { src: url } }
        : { type: "paragraph", content: [{ type: "text", text: asset.filename, marks: [{ type: "link", attrs: { href: url } }] }] };
  const chain = editor.chain().focus();
  if (at !== undefined) chain.setTextSelection(Math.min(at, editor.state.doc.content.size));
  chain.insertContent(content).run();
}

// The most a page's file may hold, as the program stores them (25 MiB).
export const MAX_ASSET_BYTES = 26_214_400;

export async function uploadFile(editor: Editor, upload: UploadContext, file: File, at?: number): Promise<void> {
  // Refused before it is read: a screen recording of hundreds of megabytes sent as a list of
  // bytes held the window for minutes, only to be refused for its size.
  if (file.size > MAX_ASSET_BYTES) throw new Error(`asset exceeds 25 MB cap (got ${file.size} bytes)`);
  const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
  const asset = unwrap(await commands.uploadPageAsset(upload.folderId, file.name || pastedName(file.type), bytes));
  await insertAsset(editor, asset, at, upload.assetBase);
}

export async function fetchUrl(editor: Editor, upload: UploadContext, url: string, at?: number): Promise<void> {
  const asset = unwrap(await commands.downloadUrlAsset(upload.folderId, url));
  await insertAsset(editor, asset, at, upload.assetBase);
}

// A name for a pasted picture, which comes without one: "pasted-<time>.png".
function pastedName(type: string): string {
  const ext = (/^image\/([a-z0-9.+-]+)/i.exec(type)?.[1] ?? "png").replace("jpeg", "jpg").replace(/\+.*$/, "");
  return `pasted-${new Date().toISOString().replace(/[:.]/g, "-")}.${ext}`;
}

// The text a paste or drop carries: the first address of a URI list, else the plain text.
export function candidateText(data: DataTransfer | null): string {
  if (!data) return "";
  const uris = (data.getData("text/uri-list") || "").split(/\r?\n/).find((l) => l.trim() !== "" && !l.startsWith("#"));
  return (uris ?? data.getData("text/plain") ?? "").trim();
}

const isMedia = (type: string) => type.startsWith("image/") || type.startsWith("video/");

// The media files a paste or drop carries. WebKitGTK leaves `files` empty for a picture pasted
// from the clipboard and offers it as an item instead.
export function mediaFiles(data: DataTransfer | null): File[] {
  const files = [...(data?.files ?? [])].filter((f) => isMedia(f.type));
  if (files.length > 0) return files;
  const out: File[] = [];
  for (const item of [...(data?.items ?? [])]) {
    if (item.kind !== "file" || !isMedia(item.type)) continue;
    const file = item.getAsFile();
    if (file) out.push(file);
  }
  return out;
}

// The "blob:" addresses of the pictures a pasted HTML fragment shows: a picture copied from
// another program reaches the page as one, which lives only as long as the window.
export function blobImages(html: string): string[] {
  const out: string[] = [];
  for (const match of html.matchAll(/<img\b[^>]*\bsrc=["'](blob:[^"']+)["']/gi)) out.push(match[1]!);
  return out;
}

// The picture behind a blob address as PNG, drawn from the image itself: the pages' policy lets
// them show a blob picture but not fetch one.
async function drawnPicture(url: string): Promise<Blob | null> {
  const img = new Image();
  img.src = url;
  await img.decode();
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const context = canvas.getContext("2d");
  if (!context || canvas.width === 0 || canvas.height === 0) return null;
  context.drawImage(img, 0, 0);
  return new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
}

// The pictures behind blob addresses, read while the window still holds them.
async function filesOfBlobs(urls: string[]): Promise<File[]> {
  const out: File[] = [];
  for (const url of urls) {
    try {
      const blob = await drawnPicture(url);
      if (blob && isMedia(blob.type)) out.push(new File([blob], pastedName(blob.type), { type: blob.type }));
    } catch (e) {
      warn(`reading the pasted picture ${url} failed`, e);
    }
  }
  return out;
}

function warn(what: string, error: unknown) {
  console.warn(`[RichEditor] ${what}:`, error);
}

// A file, picture or address the person put into the page that did not become part of it: said
// in the window with the program's reason (a size over the limit, a folder that cannot be
// written), since the page would otherwise just not show it.
function notAdded(what: string, error: unknown, name: string | null) {
  warn(what, error);
  const title = name === null ? i18n.t("editor.media.pastedNotAdded") : i18n.t("editor.media.notAdded", { name });
  toast.error(title, { description: error instanceof Error ? error.message : String(error) });
}

// Each file in turn, so that they land in the order given; a failed one is skipped.
async function uploadAll(editor: Editor, upload: UploadContext, files: File[], at?: number) {
  for (const file of files) {
    try {
      await uploadFile(editor, upload, file, at);
      at = undefined;
    } catch (e) {
      notAdded(`upload of ${file.name} failed`, e, file.name || null);
    }
  }
}

// The address a file of the page is shown under: the folder's, or the file's own.
async function shownAddress(asset: PageAssetUpload, base?: string | null): Promise<string> {
  const relative = asset.relative_path.replace(/^\.\//, "");
  return base ? `${base}/${relative}` : convertFileSrc(unwrap(await commands.resolveVaultAsset(asset.vault_path)));
}

// WebKitGTK hands a script nothing of a pasted picture (no files, no items, no types) and pastes
// it itself as an image with a "blob:" address, which dies with the window. Each such image is
// read while the window still holds it, made a file of the page, and pointed at that file; where
// the page takes no files it is taken out again.
async function keepBlobImage(view: EditorView, upload: UploadContext | null, src: string): Promise<void> {
  const replace = (attrs: Record<string, unknown> | null) => {
    const { state } = view;
    const tr = state.tr;
    state.doc.descendants((node, pos) => {
      if (node.type.name !== "image" || node.attrs.src !== src) return;
      if (attrs) tr.setNodeMarkup(tr.mapping.map(pos), undefined, { ...node.attrs, ...attrs });
      else tr.delete(tr.mapping.map(pos), tr.mapping.map(pos + node.nodeSize));
    });
    if (tr.docChanged && !view.isDestroyed) view.dispatch(tr);
  };
  try {
    if (!upload) throw new Error(i18n.t("editor.media.noFiles"));
    const [file] = await filesOfBlobs([src]);
    if (!file) throw new Error(i18n.t("editor.media.unreadable"));
    const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
    const asset = unwrap(await commands.uploadPageAsset(upload.folderId, file.name, bytes));
    replace({ src: await shownAddress(asset, upload.assetBase), alt: asset.filename });
  } catch (e) {
    notAdded(`keeping the pasted picture ${src} failed`, e, null);
    replace(null);
  }
}

function embedNode(view: EditorView, url: string) {
  const found = recogniseEmbed(url);
  if (!found) return null;
  return view.state.schema.nodes.embed!.create({ provider: found.provider, src: found.src, aspect: found.aspect, allow: found.allow });
}

// Pasted and dropped files, player links and media links: image and video files are uploaded
// into the page's folder, a player link dropped anywhere (or pasted into an empty block) becomes
// an embed, a link straight to a media file is fetched into the folder; anything else takes the
// usual way (pasted text is read as markdown).
export const PasteAndDrop = Extension.create<unknown, MediaStorage>({
  name: "media",
  addStorage() {
    return { upload: null };
  },
  addProseMirrorPlugins() {
    const editor = this.editor;
    const storage = this.storage;
    const keeping = new Set<string>();
    return [
      new Plugin({
        key: new PluginKey("blobImages"),
        view: () => ({
          update: (view) => {
            view.state.doc.descendants((node) => {
              const src = node.type.name === "image" ? String(node.attrs.src ?? "") : "";
              if (!src.startsWith("blob:") || keeping.has(src)) return;
              keeping.add(src);
              void keepBlobImage(view, storage.upload, src).finally(() => keeping.delete(src));
            });
          },
        }),
      }),
      new Plugin({
        key: new PluginKey("pasteAndDrop"),
        props: {
          handlePaste: (view, event) => {
            const data = event.clipboardData;
            const files = mediaFiles(data);
            if (data?.files.length || files.length > 0) {
              if (files.length === 0 || !storage.upload) return false;
              void uploadAll(editor, storage.upload, files);
              return true;
            }
            // A picture that arrives only as a "blob:" image of pasted HTML becomes a file of
            // the page too; it is never written as that address, which dies with the window.
            const blobs = blobImages(data?.getData("text/html") ?? "");
            if (blobs.length > 0) {
              const upload = storage.upload;
              if (upload) void filesOfBlobs(blobs).then((found) => uploadAll(editor, upload, found));
              return true;
            }
            const text = candidateText(data);
            const { selection } = view.state;
            const block = selection.$from.parent;
            const node = embedNode(view, text);
            if (node) {
              if (!selection.empty || !block.isTextblock || block.content.size > 0) return false;
              view.dispatch(view.state.tr.replaceSelectionWith(node));
              return true;
            }
            if (isDirectMediaUrl(text) && storage.upload) {
              const upload = storage.upload;
              void fetchUrl(editor, upload, text).catch((e) => notAdded(`fetching ${text} failed`, e, text));
              return true;
            }
            return false;
          },
          handleDrop: (view, event, _slice, moved) => {
            if (moved) return false;
            const drag = event as DragEvent;
            const at = view.posAtCoords({ left: drag.clientX, top: drag.clientY });
            // After the top-level block the drop lands in.
            const $pos = view.state.doc.resolve(at ? at.pos : view.state.selection.from);
            const after = $pos.depth >= 1 ? $pos.after(1) : $pos.pos;
            const dropped = mediaFiles(drag.dataTransfer);
            if (drag.dataTransfer?.files.length || dropped.length > 0) {
              const files = dropped;
              if (files.length === 0 || !storage.upload) return false;
              void uploadAll(editor, storage.upload, files, at ? at.pos : undefined);
              return true;
            }
            const text = candidateText(drag.dataTransfer);
            const node = embedNode(view, text);
            if (node) {
              view.dispatch(view.state.tr.insert(after, node));
              return true;
            }
            if (isDirectMediaUrl(text) && storage.upload) {
              void fetchUrl(editor, storage.upload, text, at ? at.pos : undefined).catch((e) => notAdded(`fetching ${text} failed`, e, text));
              return true;
            }
            return false;
          },
        },
      }),
    ];
  },
});

// ---- Pictures asked for again ---------------------------------------------------------------

// A picture of the page's own files whose load failed is asked for once more (addressAgain).
// An image's error does not bubble: it is heard on the editor's element in the capture phase.
// The image is a leaf of the document, so the address changed here is the element's only.
export const PictureAgain = Extension.create({
  name: "pictureAgain",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("pictureAgain"),
        view(view) {
          const onError = (event: Event) => {
            const image = event.target;
            if (!(image instanceof HTMLImageElement)) return;
            const again = addressAgain(image.getAttribute("src"));
            if (again) image.setAttribute("src", again);
          };
          view.dom.addEventListener("error", onError, true);
          return { destroy: () => view.dom.removeEventListener("error", onError, true) };
        },
      }),
    ];
  },
});
