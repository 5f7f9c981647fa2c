// The page editor and the note page against the real program: markdown reads back unchanged,
// hostile stored HTML runs nothing, edits reach the page's file (also from a page that started
// empty, and across a quick switch to another page), revoking a share link takes two clicks.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";

const FIXTURE = "/tests/pages/vault/index.html";
const VAULT = "data/com.vellumio.desktop/users/anon/vault";

let bridge: Bridge | undefined;
afterEach(async () => {
  await bridge?.close();
  bridge = undefined;
});

declare global {
  interface Window {
    __editorMarkdown: { roundTrip(md: string): string; renderedHtml(md: string): string };
    __pwned?: number;
  }
}

async function start(files: Record<string, string> = {}): Promise<BridgePage> {
  bridge = await Bridge.start({ files });
  const main = await bridge.open("main", { path: FIXTURE });
  await main.page.getByTestId("vault-tree").locator('[data-folder-id="Inbox"]').waitFor();
  return main;
}

function pageFile(title: string, body: string): string {
  return `---\nkind: page\ndisplay_name: ${title}\n---\n\n${body}`;
}

// The notes index follows the vault shortly after start: wait until it lists the page.
async function noteTitled(folderId: string, title: string): Promise<string> {
  for (;;) {
    const notes = (await bridge!.program.call("list_notes_in_folder", { folderId })) as { id: string; title: string }[];
    const found = notes.find((n) => n.title === title);
    if (found) return found.id;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function openNote(page: Page, id: string) {
  await page.evaluate((noteId) => window.__vellumioStores.vault.getState().selectNote(noteId), id);
  await page.locator(`[data-testid="note-page"][data-note-id="${id}"]`).waitFor();
  await page.getByTestId("rich-editor").waitFor();
}

// The file's text once it holds the expected words (the save follows the pauses of the editor
// and the autosave; the test's own time limit bounds the wait).
async function fileHolding(file: string, ...words: string[]): Promise<string> {
  for (;;) {
    const text = readFileSync(file, "utf8");
    if (words.every((w) => text.includes(w))) return text;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

it("reads the program's markdown back unchanged", async () => {
  const main = await start();
  const cases = [
    "- one\n- two\n- three",
    "1. first\n2. second",
    "- [ ] open\n- [x] done\n  - [ ] nested",
    "```python\nprint('hi')\n```",
    '<div data-callout-type="warning">\n\nMind the **gap**\n\n</div>',
    '<video src="https://cdn.example/clip.mp4" controls preload="metadata" style="max-width: 100%; border-radius: 6px; margin: 0.75rem 0;"></video>',
    "| a | b |\n| --- | --- |\n| 1 | 2 |",
    "# Plan\n\nSome *emphasis*, `code` and [a link](https://example.com)",
    "see https://example.com now",
  ];
  const back = await main.page.evaluate((texts) => texts.map((text) => window.__editorMarkdown.roundTrip(text)), cases);
  expect(back).toEqual(cases);
});

it("opens a hostile page without running or framing anything", async () => {
  const body = [
    "# Plan",
    "## Plan",
    "## Café",
    '<img src=x onerror="window.__pwned=1">',
    '<iframe src="https://evil.example/x"></iframe>',
    '<div data-embed-wrapper><iframe data-embed-provider="youtube" data-embed-src="https://evil.example/y" src="https://evil.example/y"></iframe></div>',
    "[x](javascript:alert(1)) and <a href=\"javascript:alert(2)\">y</a>",
  ].join("\n\n");
  const main = await start({ [`${VAULT}/folders/Inbox/hostile.md`]: pageFile("Hostile", body) });
  const page = main.page;
  await openNote(page, await noteTitled("Inbox", "Hostile"));
  const editor = page.getByTestId("rich-editor");
  await editor.getByText("Café").waitFor();
  const seen = await page.evaluate(() => ({
    pwned: window.__pwned ?? null,
    frames: [...document.querySelectorAll("iframe")].map((f) => f.src),
    scriptLinks: [...document.querySelectorAll("a")].filter((a) => a.href.startsWith("javascript:")).length,
    handlers: [...document.querySelectorAll("[onerror], [onclick]")].length,
    ids: [...document.querySelectorAll(".rich-editor-body h1, .rich-editor-body h2")].map((h) => h.id),
  }));
  expect(seen).toEqual({ pwned: null, frames: [], scriptLinks: 0, handlers: 0, ids: ["plan", "plan-1", "cafe"] });
});

it("saves typing into an empty page, and nothing typed is lost by a quick switch", async () => {
  const main = await start();
  const page = main.page;
  const b = bridge!;
  const first = (await b.program.call("create_note", { folderId: "Inbox", title: "First" })) as { id: string; file_path: string };
  const second = (await b.program.call("create_note", { folderId: "Inbox", title: "Second" })) as { id: string; file_path: string };
  const firstFile = path.join(b.program.home, VAULT, first.file_path);
  const secondFile = path.join(b.program.home, VAULT, second.file_path);

  await openNote(page, first.id);
  await page.getByTestId("rich-editor").click();
  await page.keyboard.type("hello from an empty page");
  expect(await fileHolding(firstFile, "hello from an empty page")).toContain("hello from an empty page");
  await page.getByTestId("note-save-state").and(page.locator('[data-state="saved"]')).waitFor();

  // Typing, then straight to the other page and typing there: each page keeps its own words.
  await page.keyboard.type(" and more");
  await openNote(page, second.id);
  await page.getByTestId("rich-editor").click();
  await page.keyboard.type("second words");
  const [one, two] = [await fileHolding(firstFile, "and more"), await fileHolding(secondFile, "second words")];
  expect(one).toContain("hello from an empty page and more");
  expect(one).not.toContain("second words");
  expect(two).not.toContain("hello");
  expect(main.errors).toEqual([]);
});

it("revokes a share link only on the second click on it", async () => {
  const main = await start({ [`${VAULT}/folders/Inbox/shared.md`]: pageFile("Shared", "shared words") });
  const page = main.page;
  const b = bridge!;
  const id = await noteTitled("Inbox", "Shared");
  const entry = (slug: string) => ({ kind: "note", target_id: id, link_id: slug, object_key: `shared/${slug}.md`, created_at: "2026-01-02T10:00:00Z" });
  const cache = path.join(b.program.home, "data/com.vellumio.desktop/users/anon/cache");
  mkdirSync(cache, { recursive: true });
  writeFileSync(path.join(cache, "share-links.json"), JSON.stringify({ schema_version: 1, by_token: { aaaa: entry("aaaa"), bbbb: entry("bbbb") } }, null, 2));
  // Sharing is offered to a signed-in user with cloud sync on.
  await page.evaluate(() => {
    const stores = window.__vellumioStores as unknown as Record<string, { setState(s: object): void }>;
    stores.auth!.setState({ isAuthenticated: true });
    stores.sync!.setState({ settings: { enabled: true, sync_audio: false } });
  });
  await openNote(page, id);
  await page.getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: "Share" }).click();
  const links = page.getByTestId("note-share-link");
  await links.nth(1).waitFor();

  // A first click arms the link; a first click on the other link arms that one instead.
  await links.nth(0).getByTestId("note-share-revoke").click();
  await links.nth(1).getByTestId("note-share-revoke").click();
  expect(await page.locator(".note-share-revoke-armed").count()).toBe(1);
  expect(await links.nth(1).locator(".note-share-revoke-armed").count()).toBe(1);
  expect(b.calls("revoke_note_share_link")).toEqual([]);

  await links.nth(1).getByTestId("note-share-revoke").click();
  const revoked = await b.waitForInvoke((r) => r.cmd === "revoke_note_share_link" && r.reply !== undefined);
  expect(revoked.args).toEqual({ slug: "bbbb" });
  expect(b.calls("revoke_note_share_link")).toHaveLength(1);
});

it("embeds a pasted player link only in an empty block", async () => {
  const main = await start({ [`${VAULT}/folders/Inbox/media.md`]: pageFile("Media", "some text") });
  const page = main.page;
  await openNote(page, await noteTitled("Inbox", "Media"));
  const paste = (text: string) =>
    page.evaluate((t) => {
      const data = new DataTransfer();
      data.setData("text/plain", t);
      const target = document.querySelector(".rich-editor-body")!;
      target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);
  const url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  const editor = page.getByTestId("rich-editor");

  // In the middle of text: a link, no frame.
  await editor.getByText("some text").click();
  await paste(url);
  await editor.locator(`a[href="${url}"]`).waitFor();
  expect(await editor.locator("iframe").count()).toBe(0);

  // In an empty paragraph: the player.
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await paste(url);
  await editor.locator('iframe[data-embed-provider="youtube"]').waitFor();
  expect(await editor.locator("iframe").evaluateAll((fs) => fs.map((f) => (f as HTMLIFrameElement).src))).toEqual([
    "https://www.youtube.com/embed/dQw4w9WgXcQ",
  ]);
});
