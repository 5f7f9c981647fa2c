// The page editor and the note page against the real program: markdown reads back unchanged,
// hostile stored HTML runs nothing, edits reach the page's file (also from a page that started
// empty, and across a quick switch to another page), revoking a share link takes two clicks; the
// slash menu, the formatting bar, the bubble menu and the link editor write what they show; media
// pasted or chosen in a folder's page land in the folder.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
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
    'plain ***<span style="color: var(--editor-ink-urgency, #b91c1c);">bold</span>*** and <u>under</u> <mark>lit</mark>',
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

// A new page, opened and emptied, with the path of its file.
async function freshNote(page: Page, title: string): Promise<string> {
  const note = (await bridge!.program.call("create_note", { folderId: "Inbox", title })) as { id: string; file_path: string };
  await openNote(page, note.id);
  await page.getByTestId("rich-editor").click();
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Backspace");
  return path.join(bridge!.program.home, VAULT, note.file_path);
}

// The page's text after its front matter, once it ends with the expected text.
async function bodyEnding(file: string, expected: string): Promise<string> {
  for (;;) {
    const text = readFileSync(file, "utf8");
    const body = text.replace(/^---\n[\s\S]*?\n---\n\n?/, "");
    if (body.trimEnd().endsWith(expected)) return body.trimEnd();
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

it("runs slash-menu entries, filters them, and writes their markdown", async () => {
  const main = await start();
  const page = main.page;
  const file = await freshNote(page, "Slashes");
  const menu = page.getByTestId("slash-menu");

  // A slash inside a word opens nothing; one after a space does.
  await page.keyboard.type("a/b");
  expect(await menu.count()).toBe(0);
  await page.keyboard.type(" /zzz");
  await menu.getByText("No matches").waitFor();
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  // Typing on after the closed menu does not bring it back.
  await page.keyboard.type("z");
  expect(await menu.count()).toBe(0);
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Backspace");

  await page.keyboard.type("/h2");
  expect(await menu.getByRole("option").allTextContents()).toEqual(["H2Heading 2Medium section heading"]);
  await page.keyboard.press("Enter");
  await page.keyboard.type("Plan");
  await page.keyboard.press("Enter");
  // The alias finds the task list; the arrow keys wrap around the entries.
  await page.keyboard.type("/todo");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.keyboard.type("buy milk");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await page.keyboard.type("/");
  await menu.getByRole("option", { name: /Bulleted list/ }).click();
  await page.keyboard.type("one");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Enter");
  await page.keyboard.type("/caution");
  await page.keyboard.press("Enter");
  await page.keyboard.type("careful");

  const body = await bodyEnding(file, "careful\n\n</div>");
  expect(body).toBe('## Plan\n\n- [ ] buy milk\n\n- one\n\n<div data-callout-type="warning">\n\ncareful\n\n</div>');
  const editor = page.getByTestId("rich-editor");
  expect(await editor.locator("h2").textContent()).toBe("Plan");
  expect(await editor.locator('[data-callout-type="warning"]').textContent()).toBe("careful");
  expect(main.errors).toEqual([]);
});

it("formats from the bar and the bubble menu, with the platform's shortcut texts", async () => {
  const main = await start();
  const page = main.page;
  const file = await freshNote(page, "Marks");
  const bar = page.getByRole("toolbar", { name: "Formatting", exact: true });
  await page.keyboard.type("plain bold");
  await page.keyboard.press("Shift+Control+ArrowLeft");

  const bold = bar.getByRole("button", { name: "Bold (Ctrl+B)" });
  expect(await bold.getAttribute("aria-pressed")).toBe("false");
  await bold.click();
  expect(await bold.getAttribute("aria-pressed")).toBe("true");
  // Only the link button names Ctrl+E; inline code carries no shortcut.
  expect(await bar.getByRole("button", { name: "Link (Ctrl+E)" }).count()).toBe(1);
  expect(await bar.getByRole("button", { name: "Inline code", exact: true }).count()).toBe(1);
  await bodyEnding(file, "plain **bold**");

  // The bubble over the selection italicises it; the colour popover colours it.
  const bubble = page.getByTestId("bubble-menu");
  await bubble.getByRole("button", { name: "Italic (Ctrl+I)" }).click();
  await bar.getByRole("button", { name: "Text color" }).click();
  await bar.getByRole("button", { name: "Urgency" }).click();
  const body = await bodyEnding(file, "</span>***");
  expect(body).toBe('plain ***<span style="color: var(--editor-ink-urgency, #b91c1c);">bold</span>***');

  // The raw view shows the same text and disables the formatting buttons.
  await bar.getByRole("button", { name: "Markdown" }).click();
  expect(await page.getByTestId("rich-editor-raw").inputValue()).toBe(body);
  expect(await bold.isDisabled()).toBe(true);
  await bar.getByRole("button", { name: "Markdown" }).click();
  await page.getByTestId("rich-editor").locator("span[style]").waitFor();
  expect(main.errors).toEqual([]);
});

it("opens the link editor on Ctrl+E and refuses a script address", async () => {
  const main = await start();
  const page = main.page;
  const file = await freshNote(page, "Links");
  await page.keyboard.type("see docs");
  await page.keyboard.press("Shift+Control+ArrowLeft");
  await page.keyboard.press("Control+e");
  const linkEditor = page.getByTestId("link-editor");
  const input = linkEditor.getByRole("textbox", { name: "Paste or type a URL" });
  await input.fill("javascript:alert(1)");
  await input.press("Enter");
  await linkEditor.getByRole("alert").getByText("Only web (http, https), email and in-page links can be used.").waitFor();
  const editor = page.getByTestId("rich-editor");
  expect(await editor.locator("a").count()).toBe(0);
  // Ctrl+E did not take the inline-code mark's way.
  expect(await editor.locator("code").count()).toBe(0);

  await input.fill("example.com/docs");
  await linkEditor.getByRole("button", { name: "Update" }).click();
  await linkEditor.waitFor({ state: "detached" });
  await editor.locator('a[href="https://example.com/docs"]').waitFor();
  expect(await bodyEnding(file, "[docs](https://example.com/docs)")).toBe("see [docs](https://example.com/docs)");

  // Opened again on the link, it shows the address; an empty one removes the link.
  await editor.getByText("docs").click();
  await page.keyboard.press("Control+e");
  expect(await input.inputValue()).toBe("https://example.com/docs");
  await input.fill("");
  await input.press("Enter");
  expect(await bodyEnding(file, "see docs")).toBe("see docs");
  expect(main.errors).toEqual([]);
});

it("adds a block from the gutter through the slash menu", async () => {
  const main = await start({ [`${VAULT}/folders/Inbox/gutter.md`]: pageFile("Gutter", "first\n\nsecond") });
  const page = main.page;
  await openNote(page, await noteTitled("Inbox", "Gutter"));
  const editor = page.getByTestId("rich-editor");
  await editor.getByText("first").hover();
  const gutter = page.getByTestId("block-gutter");
  await gutter.getByRole("button", { name: "Add a block below (or press /)" }).click();
  await page.getByTestId("slash-menu").waitFor();
  await page.keyboard.type("h1");
  await page.keyboard.press("Enter");
  await page.keyboard.type("middle");
  expect(await editor.locator("> *").allTextContents()).toEqual(["first", "middle", "second"]);
  expect(await editor.locator("h1").textContent()).toBe("middle");

  // Dragging a block's handle moves the whole block.
  await editor.getByText("first").hover();
  const last = (await editor.getByText("second").boundingBox())!;
  const frame = (await editor.boundingBox())!;
  await gutter.getByRole("button", { name: "Drag to move" }).dragTo(editor, {
    targetPosition: { x: last.x - frame.x + last.width - 2, y: last.y - frame.y + last.height - 2 },
  });
  expect((await editor.locator("> *").allTextContents()).filter((t) => t !== "")).toEqual(["middle", "second", "first"]);
});

// A picture server on the loopback address, answering every path with a small PNG.
const PNG = Buffer.from(
  "89504e470d0a1a0a0000000d4948445200000001000000010806000000" + "1f15c4890000000d49444154789c63f8cfc0f01f0005000201e221bc330000000049454e44ae426082",
  "hex",
);
async function pictureServer(): Promise<{ url: string; close(): Promise<void> }> {
  const server = http.createServer((_req, res) => {
    res.writeHead(200, { "Content-Type": "image/png", "Content-Length": PNG.length });
    res.end(PNG);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((resolve) => server.close(() => resolve())) };
}

it("fetches a pasted picture link and uploads a chosen file into the folder's page", async () => {
  const pictures = await pictureServer();
  try {
    const main = await start();
    const page = main.page;
    await page.getByTestId("folder-body").getByRole("heading", { name: "Inbox" }).waitFor();
    const editor = page.getByTestId("folder-body").getByTestId("rich-editor");
    await editor.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.press("Enter");
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      document.querySelector(".folder-page-body .rich-editor-body")!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, `${pictures.url}/shots/Diagram.PNG`);
    const fetched = await bridge!.waitForInvoke((r) => r.cmd === "download_url_asset" && r.reply !== undefined);
    expect(fetched.args).toEqual({ folderId: "Inbox", url: `${pictures.url}/shots/Diagram.PNG` });
    const image = editor.locator("img");
    await image.waitFor();
    const src = decodeURIComponent((await image.getAttribute("src"))!.replace("http://asset.localhost/", ""));
    expect(existsSync(src)).toBe(true);
    expect(readFileSync(src).equals(PNG)).toBe(true);

    // The slash menu's image entry opens the media popover; a chosen file is uploaded.
    await page.keyboard.press("Control+End");
    await page.keyboard.press("Enter");
    await page.keyboard.type("/img");
    await page.keyboard.press("Enter");
    const popover = page.getByRole("dialog", { name: "Insert image" });
    await popover.getByTestId("media-file").setInputFiles({ name: "chosen.png", mimeType: "image/png", buffer: PNG });
    await popover.waitFor({ state: "detached" });
    await editor.locator("img").nth(1).waitFor();
    // Pasted files: the picture is uploaded, the text file is not one to keep.
    await page.keyboard.press("Control+End");
    await page.evaluate((bytes) => {
      const data = new DataTransfer();
      data.items.add(new File(["notes"], "notes.txt", { type: "text/plain" }));
      data.items.add(new File([new Uint8Array(bytes)], "pasted.png", { type: "image/png" }));
      document.querySelector(".folder-page-body .rich-editor-body")!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, [...PNG]);
    await editor.locator("img").nth(2).waitFor();
    const uploaded = bridge!.calls("upload_page_asset");
    expect(uploaded.map((r) => [(r.args as { folderId: string }).folderId, (r.args as { filename: string }).filename])).toEqual([
      ["Inbox", "chosen.png"],
      ["Inbox", "pasted.png"],
    ]);
    // The folder's page keeps all three pictures.
    const saved = await bridge!.waitForInvoke(
      (r) => r.cmd === "save_folder_md_body" && r.reply !== undefined && ((r.args as { body: string }).body.match(/!\[/g) ?? []).length === 3,
    );
    expect((saved.args as { body: string }).body.startsWith("# Inbox\n\n![")).toBe(true);
    expect(main.errors).toEqual([]);
  } finally {
    await pictures.close();
  }
});

it("offers the media entries in a note too, whose files are kept beside it", async () => {
  const main = await start();
  const page = main.page;
  await freshNote(page, "With uploads");
  await page.keyboard.type("/video");
  await page.keyboard.press("Enter");
  await page.getByTestId("media-popover").waitFor();
  expect(await page.getByTestId("media-popover").count()).toBe(1);
});
