import { describe, expect, it } from "vitest";
import {
  captureAddress,
  classifyUrl,
  mediaSizeText,
  originalKind,
  originalVaultPath,
  readSections,
  sourceHost,
  summaryOf,
  writeSections,
} from "../../src/views/capture/captureRules";

describe("what the capture dialog calls an address", () => {
  it.each([
    ["https://m.youtube.com/watch?v=x", "youtube", "https://m.youtube.com/watch?v=x"],
    ["https://www.youtube.com/watch?v=x", "youtube", "https://www.youtube.com/watch?v=x"],
    ["https://youtu.be/abc", "youtube", "https://youtu.be/abc"],
    ["https://music.youtube.com/watch?v=x", "youtube", "https://music.youtube.com/watch?v=x"],
    // Only one leading prefix goes, and only a whole label: these are other hosts.
    ["https://www.m.youtube.com/watch?v=x", "web", "https://www.m.youtube.com/watch?v=x"],
    ["https://notyoutube.com/watch?v=x", "web", "https://notyoutube.com/watch?v=x"],
    ["https://youtube.com.evil.example/watch", "web", "https://youtube.com.evil.example/watch"],
    // A bare host is read as a secure address; the path is compared in lower case.
    ["www.example.com/a.PDF", "pdf", "https://www.example.com/a.PDF"],
    ["https://example.com/report.pdf?download=1", "pdf", "https://example.com/report.pdf?download=1"],
    ["  https://cdn.example.com/ep/12.MP3  ", "audio", "https://cdn.example.com/ep/12.MP3"],
    ["http://example.com/clip.mp4", "audio", "http://example.com/clip.mp4"],
    ["https://example.com/blog/how-we-plan", "web", "https://example.com/blog/how-we-plan"],
    ["http://127.0.0.1:8080/page", "web", "http://127.0.0.1:8080/page"],
    ["just some words", "link", null],
    ["   ", "none", null],
    // Schemes other than the web's never reach the capture.
    ["javascript:alert(1)", "refused", null],
    ["file:///etc/passwd", "refused", null],
    ["data:text/html,<script>x</script>", "refused", null],
    ["ftp://example.com/a.pdf", "refused", null],
  ])("%j is %s", (text, kind, address) => {
    expect(classifyUrl(text)).toBe(kind);
    expect(captureAddress(text)).toBe(address);
  });

  it.each([
    [0, "0.0 MB"],
    [1_048_576, "1.0 MB"],
    [5_347_737, "5.1 MB"],
    [null, null],
    [-1, null],
  ])("a media file of %j bytes is %j", (bytes, text) => {
    expect(mediaSizeText(bytes)).toBe(text);
  });
});

describe("a capture note's sections", () => {
  it("reads the first of each heading, with text before them as notes", () => {
    const s = readSections(
      "Lead line\n\n## Summary\n\nShort.\n\n## Content\n\nBody text.\n\n## Summary\n\nnot a second summary\n\n## Highlights\n\n> kept\n\n## Notes\n\nmine\n",
    );
    expect(s).toEqual({
      notes: "Lead line\n\nShort.\n\nmine",
      content: "Body text.\n\n## Summary\n\nnot a second summary",
      highlights: "> kept",
      contentHeading: "Content",
    });
  });

  it("leaves the headings of the captured text in the content, and writes them back there", () => {
    const article =
      "## Summary\n\nOurs.\n\n## Content\n\nIntro.\n\n## Summary\n\nThe author's.\n\n## Notes\n\n1. A footnote.\n\n## Highlights\n\n> marked\n\n## Notes\n\nmine\n";
    const s = readSections(article);
    expect(s).toEqual({
      notes: "Ours.\n\nmine",
      content: "Intro.\n\n## Summary\n\nThe author's.\n\n## Notes\n\n1. A footnote.",
      highlights: "> marked",
      contentHeading: "Content",
    });
    expect(writeSections(s)).toBe(
      "## Content\n\nIntro.\n\n## Summary\n\nThe author's.\n\n## Notes\n\n1. A footnote.\n\n## Highlights\n\n> marked\n\n## Notes\n\nOurs.\n\nmine\n",
    );
    // A transcript that says "## Content" keeps it as its text.
    expect(readSections("## Transcript\n\nsaid\n## Content\nmore\n\n## Notes\n").content).toBe("said\n## Content\nmore");
  });

  it("keeps a transcript under its own heading when it is written back", () => {
    const s = readSections("## Transcript\n\nhello there\n\n## Notes\n");
    expect(s.contentHeading).toBe("Transcript");
    expect(writeSections({ ...s, notes: "added" })).toBe("## Transcript\n\nhello there\n\n## Notes\n\nadded\n");
  });

  it("turns a note without headings into notes under an empty content section", () => {
    const s = readSections("just my words\nover two lines");
    expect(s.notes).toBe("just my words\nover two lines");
    expect(s.content).toBe("");
    expect(writeSections(s)).toBe("## Content\n\n## Notes\n\njust my words\nover two lines\n");
  });

  it.each([
    // What the back end writes: the summary put in front of the content.
    ["## Summary\n\nShort and sweet.\n\n## Content\n\nBody.\n\n## Notes\n\nmine\n", "Short and sweet."],
    ["## Content\n\nBody.\n\n## Notes\n\nmine\n", null],
    ["## Summary\n\n## Content\n\nBody.\n", ""],
    // One inside the captured text is the text's own; without a content heading the first one
    // counts, up to the next of the page's headings.
    ["## Content\n\nBody.\n\n## Summary\n\nthe article's\n\n## Notes\n\nmine\n", null],
    ["## Summary\n\nfirst\n\n## Summary\n\nsecond\n", "first\n\n## Summary\n\nsecond"],
  ])("the summary of %j is %j", (markdown, summary) => {
    expect(summaryOf(markdown)).toBe(summary);
  });

  it("writes highlights only when there are any", () => {
    expect(writeSections({ notes: "n", content: "c", highlights: "> h", contentHeading: "Content" })).toBe(
      "## Content\n\nc\n\n## Highlights\n\n> h\n\n## Notes\n\nn\n",
    );
    expect(writeSections({ notes: "", content: "c", highlights: "  ", contentHeading: "Content" })).toBe("## Content\n\nc\n\n## Notes\n");
  });
});

describe("a capture's original and source", () => {
  it.each([
    ["2026-01-02_report.pdf", "pdf"],
    ["scan.PDF", "pdf"],
    ["photo.HEIC", "image"],
    ["shot.webp", "image"],
    ["talk.mp3", null],
    ["../secret.pdf", null],
    ["sub/x.png", null],
    ["a\\b.png", null],
    ["..", null],
    ["", null],
    [null, null],
  ])("an original named %j is %j", (name, kind) => {
    expect(originalKind(name)).toBe(kind);
  });

  it("lies beside its note", () => {
    expect(originalVaultPath("folders/Inbox/2026_x.md", "2026_x.pdf")).toBe("folders/Inbox/2026_x.pdf");
  });

  it.each([
    ["https://www.example.com/a", "example.com"],
    ["http://blog.example.org/", "blog.example.org"],
    ["javascript:alert(1)", null],
    ["nonsense", null],
    [null, null],
  ])("the source %j shows as %j", (url, host) => {
    expect(sourceHost(url)).toBe(host);
  });
});
