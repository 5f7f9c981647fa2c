// Captures against the real program: the capture dialog on the main page sends addresses to the
// program's capture commands, which fetch them from a loopback site the test serves (a hostile
// page, a page too short to read, an audio file, a PDF); the capture page shows the note the
// program wrote, asks about it through a loopback language model, and draws the kept PDF from
// byte ranges of the asset protocol.
import { readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import type { Server } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { APP_ORIGIN, Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { ChatModelStandIn, pointAtChatModel } from "../support/modelStandIns";
import { programPerTest } from "../support/perTest";

const held = programPerTest();

const HOSTILE_PAGE = `<!doctype html><html><head><title>Quarterly field notes</title></head><body><article>
<h1>Quarterly field notes</h1>
<p>The team visited three customers this quarter and wrote down what they heard, so that the next planning round starts from evidence rather than from memory.</p>
<p>Every visit began with the same two questions about onboarding and ended with a walk through the reports each customer builds by hand every week.</p>
<p><img src=x onerror="window.__pwned=1">Read the <a href="javascript:window.__pwned=2">full appendix</a> or the <a href="https://example.com/summary">public summary</a>.</p>
<p>What stood out most was how often the same spreadsheet was copied between tools, and how much time that copying cost each of the teams we met.</p>
</article></body></html>`;

// What a model might be made to answer by a captured page.
const HOSTILE_ANSWER =
  'It covers three customer visits. <img src=x onerror="window.__pwned=3"> See [the appendix](javascript:window.__pwned=4) and [the summary](https://example.com/summary).';

// A two-page PDF: a filled box and Helvetica text, and a line in a CJK font whose encoding is one
// of the predefined character maps, so that drawing it needs the renderer's "/pdfjs/" data.
// 300 KB of padding lies in an object no page uses: a ranged reader never needs it.
export function samplePdf(): Buffer {
  const objects: string[] = [];
  const page1 = "0.2 0.4 0.8 rg 20 20 160 60 re f\nBT /F1 18 Tf 20 150 Td (Quarterly report) Tj ET\nBT /F2 18 Tf 20 110 Td <4E2D6587> Tj ET\n";
  const page2 = "BT /F1 18 Tf 20 150 Td (Second page) Tj ET\n";
  const padding = "%".repeat(300_000);
  objects.push("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push("<< /Type /Pages /Kids [4 0 R 10 0 R] /Count 2 >>");
  objects.push(`<< /Length ${padding.length} >>\nstream\n${padding}\nendstream`);
  objects.push("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 6 0 R /F2 7 0 R >> >> /Contents 5 0 R >>");
  objects.push(`<< /Length ${page1.length} >>\nstream\n${page1}endstream`);
  objects.push("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objects.push("<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [8 0 R] >>");
  objects.push("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> /FontDescriptor 9 0 R >>");
  objects.push("<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 80 >>");
  objects.push("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 6 0 R >> >> /Contents 11 0 R >>");
  objects.push(`<< /Length ${page2.length} >>\nstream\n${page2}endstream`);
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, "latin1"));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, "latin1");
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

// A WAV of silence, as a podcast host might serve an episode.
function silentWav(bytes: number): Buffer {
  const head = Buffer.alloc(44);
  head.write("RIFF", 0, "ascii");
  head.writeUInt32LE(bytes - 8, 4);
  head.write("WAVEfmt ", 8, "ascii");
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(16000, 24);
  head.writeUInt32LE(32000, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36, "ascii");
  head.writeUInt32LE(bytes - 44, 40);
  return Buffer.concat([head, Buffer.alloc(bytes - 44)]);
}

const PAGES: Record<string, { type: string; body: Buffer }> = {
  "/field-notes": { type: "text/html; charset=utf-8", body: Buffer.from(HOSTILE_PAGE) },
  "/short": { type: "text/html", body: Buffer.from("<html><head><title>Members only</title></head><body><p>Sign in.</p></body></html>") },
  "/report.pdf": { type: "application/pdf", body: samplePdf() },
  "/episode.wav": { type: "audio/wav", body: silentWav(1_153_434) },
};

async function site(): Promise<string> {
  const server: Server = createServer((req, res) => {
    const page = PAGES[new URL(req.url ?? "/", "http://x").pathname];
    if (!page) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": page.type, "content-length": page.body.length });
    res.end(req.method === "HEAD" ? undefined : page.body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  held.stopping.push(() => new Promise<void>((resolve) => server.close(() => resolve())));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
}

async function start(): Promise<{ bridge: Bridge; base: string }> {
  const base = await site();
  const bridge = await Bridge.start();
  held.bridge = bridge;
  await bridge.program.call("mark_onboarding_completed");
  await bridge.program.call("mark_home_guide_seen");
  return { bridge, base };
}

async function openDialog(page: Page): Promise<void> {
  await page.getByTestId("frame").waitFor();
  await page.evaluate(() => window.__vellumioStores.frame.getState().setCaptureDialogOpen(true));
  await page.getByTestId("capture-dialog").waitFor();
}

async function captureThroughDialog(page: Page, url: string): Promise<void> {
  await openDialog(page);
  await page.getByTestId("capture-url").fill(url);
  await page.getByTestId("capture-url").press("Enter");
  await page.getByTestId("capture-dialog").waitFor({ state: "detached", timeout: 60_000 });
}

const vaultDir = (bridge: Bridge) => path.join(bridge.program.home, "data", "com.vellumio.desktop", "users", "anon", "vault");

// The capture note the program listed for `sourceUrl`.
async function findCapture(bridge: Bridge, sourceUrl: string): Promise<{ id: string; relPath: string; file: string }> {
  // The capture index and the notes index follow the vault's watcher, a moment after the write
  // (the ceilings are for a busy machine, where the refresher's pass waits its turn).
  let entry: { path: string; source_url?: string } | undefined;
  await expect
    .poll(async () => {
      const captures = (await bridge.program.call("list_captures")) as { path: string; source_url?: string }[];
      entry = captures.find((c) => c.source_url === sourceUrl);
      return entry !== undefined;
    }, { timeout: 90_000 })
    .toBe(true);
  let note: { id: string; file_path: string; kind: string } | undefined;
  await expect
    .poll(async () => {
      const notes = (await bridge.program.call("list_notes_in_folder", { folderId: "Inbox" })) as { id: string; file_path: string; kind: string }[];
      note = notes.find((n) => n.kind === "capture" && (n.file_path === entry!.path || n.file_path.endsWith(`/${entry!.path}`)));
      return note !== undefined;
    }, { timeout: 90_000 })
    .toBe(true);
  return { id: note!.id, relPath: entry!.path, file: path.join(vaultDir(bridge), entry!.path) };
}

async function showNote(main: BridgePage, id: string): Promise<void> {
  await main.page.evaluate(() => window.__vellumioStores.navigation.getState().setCurrentSection("vault"));
  await main.page.evaluate((noteId) => window.__vellumioStores.vault.getState().selectNote(noteId), id);
  await main.page.getByTestId("capture-page").waitFor();
}

// Whatever the page holds that could run or lead to a script.
const scriptTraces = (page: Page) =>
  page.evaluate(() => ({
    pwned: (window as unknown as { __pwned?: unknown }).__pwned,
    hrefs: [...document.querySelectorAll("[href]")].map((e) => e.getAttribute("href") ?? "").filter((h) => /^\s*javascript:/i.test(h)),
    handlers: [...document.querySelectorAll("*")].flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => `${e.tagName}.${a.name}`)),
    links: [...document.querySelectorAll("[data-testid=capture-page] a[href]")].map((a) => a.getAttribute("href")),
  }));

it("captures a hostile page, shows it and answers about it without running or linking anything of it", async () => {
  const model = await ChatModelStandIn.start();
  held.stopping.push(() => model.stop());
  model.answer(() => ({ text: HOSTILE_ANSWER }));
  const { bridge, base } = await start();
  const p = bridge.program;
  await pointAtChatModel(p, model);

  const main = await bridge.open("main");
  const page = main.page;
  const url = `${base}/field-notes`;
  await openDialog(page);
  await page.getByTestId("capture-url").fill(url);
  expect(await page.getByTestId("capture-kind").getAttribute("data-kind")).toBe("web");
  await page.getByTestId("capture-submit").click();
  await page.getByTestId("capture-dialog").waitFor({ state: "detached", timeout: 60_000 });
  // The progress reached the store and the list was read again.
  await expect.poll(() => page.evaluate((u) => window.__vellumioStores.captures.getState().inFlight[u], url)).toBe("done");
  expect(bridge.calls("capture_url")[0]!.args).toEqual({ url, destFolder: "Inbox", summarizeNow: false });

  const { id, relPath, file } = await findCapture(bridge, url);
  // A copy of the note that holds the page's markup itself, as a note written elsewhere may.
  const written = readFileSync(file, "utf8");
  writeFileSync(
    file,
    written.replace(
      "## Notes",
      '<img src=x onerror="window.__pwned=5"> <a href="javascript:window.__pwned=6">raw link</a> [md link](javascript:window.__pwned=7)\n\n## Notes',
    ),
  );
  await showNote(main, id);
  expect(await page.getByTestId("capture-page").getAttribute("data-rel-path")).toBe(relPath);
  expect(await page.getByTestId("capture-source").textContent()).toBe("127.0.0.1");

  await page.getByTestId("capture-tab-content").click();
  const content = page.locator("[data-testid=capture-editor][data-tab=content] [data-testid=rich-editor]");
  await expect.poll(() => content.textContent()).toContain("full appendix");
  expect(await content.textContent()).toContain("raw link");

  await page.getByTestId("capture-ask-input").fill("What is this about?");
  await page.getByTestId("capture-ask-send").click();
  const answer = page.locator("[data-testid=capture-ask-message][data-role=assistant]");
  await answer.waitFor();
  expect(await answer.textContent()).toContain("three customer visits");
  // The model was asked about this capture's text.
  expect(JSON.stringify(model.bodies.at(-1))).toContain("Quarterly field notes");

  const traces = await scriptTraces(page);
  expect(traces.pwned).toBeUndefined();
  expect(traces.hrefs).toEqual([]);
  expect(traces.handlers).toEqual([]);
  expect(traces.links.every((h) => /^(https?|mailto):/.test(h ?? ""))).toBe(true);
  expect(traces.links).toContain("https://example.com/summary");

  // Notes typed on the page are written back as the note's sections, the content first.
  await page.getByTestId("capture-tab-notes").click();
  await page.locator("[data-testid=capture-editor][data-tab=notes] [data-testid=rich-editor]").click();
  await page.keyboard.type("Follow up with the second customer.");
  await page.locator("[data-testid=capture-save-state][data-state=saved]").waitFor({ timeout: 30_000 });
  const saved = readFileSync(file, "utf8");
  expect(saved).toMatch(/^---\n[\s\S]*\nsource_url: /);
  expect(saved).toMatch(/\n## Content\n\n[\s\S]*full appendix[\s\S]*\n## Notes\n\nFollow up with the second customer\.\n$/);
  expect(bridge.calls("update_note").length).toBe(1);
  expect(main.errors).toEqual([]);
});

it("keeps the dialog open for a page that came back nearly empty, refuses other schemes and asks before downloading audio", async () => {
  const { bridge, base } = await start();
  const main = await bridge.open("main");
  const page = main.page;
  await openDialog(page);
  const field = page.getByTestId("capture-url");

  await field.fill("file:///etc/passwd");
  expect(await page.getByTestId("capture-kind").getAttribute("data-kind")).toBe("refused");
  expect(await page.getByTestId("capture-submit").isDisabled()).toBe(true);
  await field.press("Enter");

  await field.fill(`${base}/short`);
  await page.getByTestId("capture-submit").click();
  await page.getByTestId("capture-notice").waitFor({ timeout: 60_000 });
  expect(await page.getByTestId("capture-notice").textContent()).toBe("Extraction was incomplete — the page may require login.");
  expect(await field.inputValue()).toBe("");
  expect(bridge.calls("capture_url").map((c) => (c.args as { url: string }).url)).toEqual([`${base}/short`]);

  const episode = `${base}/episode.wav`;
  await field.fill(episode);
  expect(await page.getByTestId("capture-kind").getAttribute("data-kind")).toBe("audio");
  await page.getByTestId("capture-submit").click();
  const question = page.getByTestId("capture-media-question");
  await question.waitFor({ timeout: 60_000 });
  // 1,153,434 bytes, probed by the program from the site.
  expect(await question.textContent()).toBe("This is an audio file (~1.1 MB). Download and transcribe locally?");
  expect(bridge.calls("capture_probe_media")[0]!.args).toEqual({ url: episode });
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByTestId("capture-url").waitFor();
  expect(await page.getByTestId("capture-url").inputValue()).toBe(episode);
  expect(bridge.calls("capture_media_url")).toEqual([]);
});

it("draws a captured PDF's first page from byte ranges, with the character maps from /pdfjs/", async () => {
  const { bridge, base } = await start();
  const main = await bridge.open("main");
  const page = main.page;
  const fetched: { url: string; status: number }[] = [];
  page.on("response", (r) => {
    if (r.url().startsWith(`${APP_ORIGIN}/pdfjs/`)) fetched.push({ url: r.url(), status: r.status() });
  });
  const url = `${base}/report.pdf`;
  await captureThroughDialog(page, url);
  const { id, file } = await findCapture(bridge, url);
  await showNote(main, id);

  // The kept original: the page switches to it once, and draws page 1 of 2.
  const viewer = page.locator("[data-testid=capture-pdf][data-state=ready]");
  await viewer.waitFor({ timeout: 60_000 });
  expect(await page.getByTestId("capture-page").getAttribute("data-tab")).toBe("document");
  expect(await page.getByTestId("capture-pdf-position").textContent()).toBe("1 of 2");
  const inked = await page.getByTestId("capture-pdf-canvas").evaluate((canvas: HTMLCanvasElement) => {
    const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
    let dark = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 3]! > 0 && data[i]! + data[i + 1]! + data[i + 2]! < 600) dark++;
    return { dark, width: canvas.width };
  });
  expect(inked.width).toBeGreaterThan(0);
  expect(inked.dark).toBeGreaterThan(1000);
  expect(fetched).toContainEqual({ url: `${APP_ORIGIN}/pdfjs/cmaps/UniGB-UCS2-H.bcmap`, status: 200 });
  // The renderer ran in its worker (one that cannot start is loaded into the page instead).
  expect(await page.evaluate(() => typeof (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker)).toBe("undefined");

  // Read in ranges only, never whole: the padding no page uses was never asked for.
  const original = file.replace(/\.md$/, ".pdf");
  const reads = bridge.assetRequests.filter((r) => r.file === original);
  expect(reads.length).toBeGreaterThan(0);
  expect(reads.every((r) => r.range !== null && r.status === 206)).toBe(true);
  const asked = reads.reduce((sum, r) => {
    const [, first, last] = /^bytes=(\d+)-(\d+)$/.exec(r.range!)!;
    return sum + Number(last) - Number(first) + 1;
  }, 0);
  expect(asked).toBeLessThan(statSync(original).size);

  await page.getByRole("button", { name: "Next" }).click();
  await page.locator("[data-testid=capture-pdf][data-page='2'][data-state=ready]").waitFor();
  expect(await page.getByTestId("capture-pdf-position").textContent()).toBe("2 of 2");
  expect(main.errors).toEqual([]);
});
