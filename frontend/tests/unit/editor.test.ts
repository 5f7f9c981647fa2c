// Heading anchors and the links the editor embeds or fetches (the markdown round trip and stored
// HTML are checked in Chromium, tests/browser/editor.test.ts).
import { describe, expect, it } from "vitest";
import { headingIds, slugify } from "../../src/editor/anchors";
import { isDirectMediaUrl, recogniseEmbed } from "../../src/editor/embeds";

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
