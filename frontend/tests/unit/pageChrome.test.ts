// Page icons and covers: the reposition drag, upload extensions, cover sources, the glyph
// names, and the vault store's writes with their rollback rules.
import { describe, expect, it, vi } from "vitest";
import { bindCommands } from "../../src/lib/commands";
import type { CoverValue, Folder, GalleryCover, IconValue, NoteWithContent } from "../../src/gen/types";
import { clampPosition, coverSource, dragPosition, isLinkCandidate, sessionMinutes, uploadExtension } from "../../src/lib/pageChrome";
import { GLYPH_CATEGORIES, TINTS, glyphComponentName, glyphFor, tintColour } from "../../src/components/page/glyphs";
import { createVaultStore } from "../../src/stores/vaultStore";

describe("reposition drag", () => {
  // [what, start position, pointer travel (px), band height (px)] → position
  it.each<[string, number, number, number, number]>([
    ["the full height down from the middle reaches the top", 0.5, 200, 200, 0],
    ["the full height up from the middle reaches the bottom", 0.5, -200, 200, 1],
    ["a quarter of the height up from the top", 0, -50, 200, 0.25],
    ["past the top edge stays at 0", 0.5, 1000, 200, 0],
    ["past the bottom edge stays at 1", 0.2, -5000, 200, 1],
    ["no travel keeps the start", 0.3, 0, 200, 0.3],
    ["a band without height is ignored", 0.3, 80, 0, 0.3],
    ["a negative height is ignored too", 0.3, 80, -10, 0.3],
  ])("%s", (_, start, travel, height, expected) => {
    expect(dragPosition(start, 100, 100 + travel, height)).toBeCloseTo(expected, 9);
  });

  it("clamps stored positions, and an unreadable one is the middle", () => {
    expect([-1, 0, 0.7, 1, 2, Number.NaN, Number.POSITIVE_INFINITY].map(clampPosition)).toEqual([0, 0, 0.7, 1, 1, 0.5, 0.5]);
  });
});

describe("upload extension", () => {
  it.each<[string, "png" | "jpg", string]>([
    ["logo.PNG", "png", "png"],
    ["photo.final.webp", "jpg", "webp"],
    ["no-extension", "png", "png"],
    ["no-extension", "jpg", "jpg"],
    ["trailing-dot.", "jpg", "jpg"],
    [".hidden", "png", "hidden"],
  ])("%s with default %s → %s", (name, fallback, ext) => {
    expect(uploadExtension(name, fallback)).toBe(ext);
  });
});

describe("cover source", () => {
  const gallery: GalleryCover[] = [{ id: "dawn", section: "gradient", label: "Dawn", url: "data:image/svg+xml,x", credit: null }];
  it.each<[string, CoverValue | null, ReturnType<typeof coverSource>]>([
    ["none", null, null],
    ["an uploaded image resolves its vault path", { kind: "image", path: "folders/a/.cover.png" }, { kind: "vault", path: "folders/a/.cover.png" }],
    ["a gallery cover shows the entry's address", { kind: "gallery", id: "dawn" }, { kind: "address", url: "data:image/svg+xml,x" }],
    ["an unknown gallery id shows nothing", { kind: "gallery", id: "gone" }, null],
    ["a link shows its address", { kind: "url", href: "https://example.org/a.jpg" }, { kind: "address", url: "https://example.org/a.jpg" }],
  ])("%s", (_, cover, expected) => {
    expect(coverSource(cover, gallery)).toEqual(expected);
  });

  it("offers a link only once it starts with http, and counts at least one minute", () => {
    expect(["ftp://x", "example.org", "  https://x", "http"].map(isLinkCandidate)).toEqual([false, false, true, true]);
    expect([0, 29, 31, 90, 3600].map(sessionMinutes)).toEqual([1, 1, 1, 2, 60]);
  });
});

describe("glyphs", () => {
  it("names components by capitalised words and draws every glyph the picker offers", () => {
    expect(["rocket", "arrow-up-right", "tree-pine", "x", "a--b"].map(glyphComponentName)).toEqual(["Rocket", "ArrowUpRight", "TreePine", "X", "AB"]);
    expect(GLYPH_CATEGORIES.map((c) => c.id)).toEqual(["general", "communication", "objects", "nature", "symbols", "arrows", "work"]);
    expect(GLYPH_CATEGORIES.flatMap((c) => c.glyphs).filter((g) => glyphFor(g) === null)).toEqual([]);
    expect(glyphFor("no-such-glyph")).toBeNull();
    // Object's own keys are not glyphs.
    expect(glyphFor("constructor")).toBeNull();
  });

  it("colours the ten tints, and an unknown tint as the default", () => {
    expect(TINTS.map((x) => x.id)).toEqual(["default", "gray", "brown", "orange", "yellow", "green", "blue", "purple", "pink", "red"]);
    expect(tintColour("blue")).toBe("#337ea9");
    expect(tintColour("purple")).toBe("#9065b0");
    expect(tintColour("nope")).toBe(tintColour("default"));
  });
});

describe("vault store chrome writes", () => {
  const folder = { id: "Inbox", icon: null, cover: null, cover_position: 0.5 } as unknown as Folder;
  const note = { id: "notes/a", folder_id: "Inbox", icon: null, cover: null, cover_position: 0.5, markdown: "" } as unknown as NoteWithContent;
  const rocket: IconValue = { kind: "lucide", name: "rocket", tint: "blue" };

  function storeWith(replies: Record<string, unknown>) {
    const calls: { cmd: string; args: Record<string, unknown> }[] = [];
    const commands = bindCommands(async (cmd, args) => {
      calls.push({ cmd, args: args ?? {} });
      const reply = replies[cmd];
      if (reply instanceof Error) throw reply.message;
      return reply ?? null;
    });
    const store = createVaultStore(commands);
    store.setState({ folders: [folder], notesByFolder: { Inbox: [note] }, openNote: note });
    return { store, calls };
  }

  it("takes a refused page icon back on the open page and rethrows", async () => {
    const { store } = storeWith({ set_note_icon: new Error("disk full") });
    await expect(store.getState().setNoteIcon(note.id, rocket)).rejects.toThrow("disk full");
    expect(store.getState().openNote?.icon).toBeNull();
  });

  it("takes a refused folder icon or cover back in the lists and rethrows", async () => {
    const { store } = storeWith({ set_folder_icon: new Error("nope"), set_folder_cover: new Error("read-only") });
    store.setState({ childFolders: { "": [{ ...folder, has_children: false } as never] } });
    await expect(store.getState().setFolderIcon("Inbox", rocket)).rejects.toThrow("nope");
    await expect(store.getState().setFolderCover("Inbox", { kind: "gallery", id: "sky" } as never)).rejects.toThrow("read-only");
    expect(store.getState().folders[0]).toMatchObject({ icon: null, cover: null });
    expect(store.getState().childFolders[""]![0]).toMatchObject({ icon: null, cover: null });
  });

  it("keeps a folder icon that was written when the level's re-read fails, and only logs", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { store } = storeWith({ list_folder_children: new Error("gone") });
    await store.getState().setFolderIcon("Inbox", rocket);
    expect(store.getState().folders[0]!.icon).toEqual(rocket);
    expect(warn.mock.calls[0]![0]).toBe("[vaultStore] setFolderIcon failed; keeping optimistic state.");
    warn.mockRestore();
  });

  it("sends the cover position clamped and loads the gallery once", async () => {
    const { store, calls } = storeWith({ list_cover_gallery: [] });
    await store.getState().setCoverPosition({ kind: "folder", id: "Inbox" }, 1.7);
    expect(calls.find((c) => c.cmd === "set_cover_position")!.args).toEqual({ pageRef: { kind: "folder", id: "Inbox" }, position: 1 });
    expect(store.getState().folders[0]!.cover_position).toBe(1);
    await store.getState().loadGallery();
    await store.getState().loadGallery();
    expect(calls.filter((c) => c.cmd === "list_cover_gallery")).toHaveLength(1);
  });

  it("uploads an icon without extension as png and a cover as jpg", async () => {
    const { store, calls } = storeWith({ upload_icon_image: { kind: "image", path: ".assets/icons/x.png" }, upload_cover_image: { kind: "image", path: "c" } });
    await store.getState().uploadIconImage(new File([new Uint8Array([1, 2])], "icon"));
    await store.getState().uploadCoverImage(new File([new Uint8Array([3])], "cover"), { kind: "note", id: note.id });
    expect(calls.filter((c) => c.cmd.startsWith("upload_")).map((c) => c.args)).toEqual([
      { bytes: [1, 2], ext: "png" },
      { pageRef: { kind: "note", id: note.id }, bytes: [3], ext: "jpg" },
    ]);
  });
});
