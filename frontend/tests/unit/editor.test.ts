// Heading anchors, the links the editor embeds or fetches, the slash menu's choices, shortcut
// texts and link addresses (the markdown round trip, stored HTML and the menus at work are
// checked in Chromium, tests/browser/editor.test.ts).
import { describe, expect, it } from "vitest";
import { headingIds, slugify } from "../../src/editor/anchors";
import { isDirectMediaUrl, recogniseEmbed } from "../../src/editor/embeds";
import { addressAgain } from "../../src/editor/mediaLinks";
import { SLASH_TITLES, filterSlashItems, linkHrefFrom, shortcutText, slashQueryBefore } from "../../src/editor/commands";

describe("heading anchors", () => {
  it("numbers repeats and drops accents", () => {
    expect(headingIds(["Plan", "Plan", "Café", "Plan", "  ", "!!!"])).toEqual(["plan", "plan-1", "cafe", "plan-2", null, null]);
  });
  it("joins words with - and cuts long titles at 80", () => {
    expect(slugify("Ünïcode — Héllo, World!")).toBe("unicode-hello-world");
    expect(slugify("a".repeat(100))).toHaveLength(80);
  });
});

describe("embed links", () => {
  const cases: [string, string | null][] = [
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQ", "https://www.youtube.com/embed/dQw4w9WgXcQ"],
    ["https://youtu.be/dQw4w9WgXcQ", "https://www.youtube.com/embed/dQw4w9WgXcQ"],
    ["https://vimeo.com/123456/extra", "https://player.vimeo.com/video/123456"],
    ["https://www.loom.com/share/abc123def", "https://www.loom.com/embed/abc123def"],
    ["https://open.spotify.com/embed/track/4uLU6hMCjMI75M1A2tKUQC", "https://open.spotify.com/embed/track/4uLU6hMCjMI75M1A2tKUQC"],
    ["javascript://youtube.com/watch?v=dQw4w9WgXcQ", null],
    ["https://youtube.com.evil.example/watch?v=dQw4w9WgXcQ", null],
    ["https://vimeo.com/about", null],
  ];
  it.each(cases)("%s", (url, src) => {
    expect(recogniseEmbed(url)?.src ?? null).toBe(src);
  });
  it("tells direct media links by their last path segment", () => {
    expect(["https://x.example/a/B.PNG", "http://x.example/v.mp4?x=1"].map(isDirectMediaUrl)).toEqual([true, true]);
    expect(["https://x.example/a.png/page", "ftp://x.example/a.png", "https://x.example/a b.png"].map(isDirectMediaUrl)).toEqual([false, false, false]);
  });
});

describe("slash menu", () => {
  const titles = (query: string) => filterSlashItems(query).flatMap((g) => g.items.map((i) => SLASH_TITLES[i.id]));
  it.each([
    ["todo", ["Task list"]],
    ["h2", ["Heading 2"]],
    ["  CALLOUT ", ["Info callout", "Warning callout", "Success callout"]],
    ["mp4", ["Video"]],
    ["zzz", []],
  ])("%s finds %j", (query, expected) => {
    expect(titles(query)).toEqual(expected);
  });
  it("keeps the groups in order and drops empty ones", () => {
    expect(filterSlashItems("").map((g) => g.group)).toEqual(["basic", "media", "advanced"]);
    expect(filterSlashItems("i").map((g) => g.group)).toEqual(["basic", "media", "advanced"]);
    expect(filterSlashItems("list").map((g) => g.group)).toEqual(["basic"]);
  });
  it("matches on the shown title too", () => {
    expect(filterSlashItems("überschrift", (i) => (i.id === "heading1" ? "Überschrift 1" : i.id)).flatMap((g) => g.items.map((i) => i.id))).toEqual(["heading1"]);
  });
  it.each([
    ["/", ""],
    ["some text /h2", "h2"],
    ["/todo", "todo"],
    ["a/b", null],
    ["a /b c", null],
    ["url http://x", null],
  ])("text %j before the caret opens it with %j", (before, query) => {
    expect(slashQueryBefore(before)?.query ?? null).toBe(query);
  });
});

describe("shortcut texts", () => {
  it.each([
    ["Mod+B", "Ctrl+B", "⌘B"],
    ["Mod+Alt+1", "Ctrl+Alt+1", "⌘⌥1"],
    ["Mod+Shift+Z", "Ctrl+Shift+Z", "⌘⇧Z"],
  ])("%s", (keys, other, mac) => {
    expect([shortcutText(keys, false), shortcutText(keys, true)]).toEqual([other, mac]);
  });
});

describe("link addresses", () => {
  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["example.com", "https://example.com/"],
    ["mailto:a@example.com", "mailto:a@example.com"],
    ["#plan", "#plan"],
    ["javascript:alert(1)", null],
    [" JavaScript:alert(1)", null],
    ["data:text/html,<b>x</b>", null],
    ["file:///etc/passwd", null],
    ["vbscript:msgbox", null],
    ["two words", null],
    ["", null],
  ])("%j gives %j", (typed, href) => {
    expect(linkHrefFrom(typed)).toBe(href);
  });
});

describe("the editor's base style sheet", () => {
  it("is the library's own sheet, shipped with the pages", async () => {
    const { readFileSync } = await import("node:fs");
    const { join } = await import("node:path");
    const root = join(__dirname, "../..");
    const library = readFileSync(join(root, "node_modules/@tiptap/core/dist/index.js"), "utf8").match(/const style = `([\s\S]*?)`;/)?.[1];
    const shipped = readFileSync(join(root, "src/editor/prosemirror.css"), "utf8").replace(/^\/\*[\s\S]*?\*\/\n/, "").trim();
    expect(library?.trim()).toBe(shipped);
    expect(shipped).toContain("white-space: break-spaces;");
  });
});

describe("a picture asked for again", () => {
  const file = "asset://localhost/%2Fhome%2Fa%2Fvault%2Ffolders%2FInbox/plan.png";
  const cases: [string | null, string | null][] = [
    [file, `${file}?again=1`],
    [`${file}?v=2`, `${file}?v=2&again=1`],
    [`${file}?again=1`, null],
    ["https://example.com/plan.png", null],
    ["blob:app://localhost/5e1f", null],
    ["./plan.png", null],
    [null, null],
  ];
  it.each(cases)("%s", (src, again) => {
    expect(addressAgain(src)).toBe(again);
  });
});
