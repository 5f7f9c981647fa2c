// A capture's summary asked for on its page while the person goes on typing notes: the summary
// the program writes into the note and the notes typed meanwhile both stay in the note.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import { ChatModelStandIn, pointAtChatModel } from "../support/modelStandIns";
import { programPerTest } from "../support/perTest";

const held = programPerTest();

const PAGE = `<!doctype html><html><head><title>Harbour survey</title></head><body><article>
<h1>Harbour survey</h1>
<p>The survey team counted the boats in the harbour every morning for a month and wrote down which berths stood empty, so that the next season's plan starts from what was seen.</p>
<p>Most empty berths were on the north pier, where the water is shallow at low tide and the larger boats cannot stay overnight.</p>
</article></body></html>`;

const SUMMARY = "The north pier's berths stand empty most often.";

async function site(): Promise<string> {
  const server = createServer((_req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(PAGE);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  held.stopping.push(() => new Promise<void>((resolve) => server.close(() => resolve())));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}/survey`;
}

it("keeps both the summary and the notes typed while it was being written", async () => {
  const model = await ChatModelStandIn.start();
  held.stopping.push(() => model.stop());
  model.answer(() => ({ text: SUMMARY }));
  const url = await site();
  const bridge = await Bridge.start();
  held.bridge = bridge;
  const p = bridge.program;
  await p.call("mark_onboarding_completed");
  await p.call("mark_home_guide_seen");
  await pointAtChatModel(p, model);
  const made = (await p.call("capture_url", { url, destFolder: "Inbox", summarizeNow: false })) as { rel_path: string };
  const file = path.join(p.home, "data", "com.vellumio.desktop", "users", "anon", "vault", made.rel_path);
  let noteId: string | undefined;
  await expect
    .poll(async () => {
      const notes = (await p.call("list_notes_in_folder", { folderId: "Inbox" })) as { id: string; file_path: string; kind: string }[];
      noteId = notes.find((n) => n.kind === "capture" && n.file_path.endsWith(made.rel_path))?.id;
      return noteId !== undefined;
    }, { timeout: 90_000 })
    .toBe(true);

  const main = await bridge.open("main");
  const page = main.page;
  await page.getByTestId("frame").waitFor();
  await page.evaluate(() => window.__vellumioStores.navigation.getState().setCurrentSection("vault"));
  await page.evaluate((id) => window.__vellumioStores.vault.getState().selectNote(id), noteId!);
  await page.getByTestId("capture-page").waitFor();
  await page.getByTestId("capture-tab-notes").click();

  // The summary is written; its answer reaches the page only after a note has been typed.
  const summarizing = bridge.hold("run_capture_summarize");
  await page.getByTestId("capture-summarize-now").click();
  await summarizing.called;
  expect(readFileSync(file, "utf8")).toContain(SUMMARY);
  await page.locator("[data-testid=capture-editor][data-tab=notes] [data-testid=rich-editor]").click();
  await page.keyboard.type("Ask the harbour master about dredging.");
  // A pause in the typing, as while a summary is being written: the editor hands the edit to the
  // page after its own short pause (300 ms).
  await page.waitForTimeout(1_000);
  summarizing.release();

  await expect.poll(() => page.getByTestId("capture-summarize-now").count()).toBe(0);
  await expect.poll(() => readFileSync(file, "utf8"), { timeout: 30_000 }).toContain("Ask the harbour master about dredging.");
  expect(readFileSync(file, "utf8")).toContain(SUMMARY);
  // What the page shows after the summary holds both as well.
  const notes = page.locator("[data-testid=capture-editor][data-tab=notes] [data-testid=rich-editor]");
  await expect.poll(() => notes.textContent()).toContain("Ask the harbour master about dredging.");
  expect(await notes.textContent()).toContain(SUMMARY);
  expect(main.errors).toEqual([]);
});
