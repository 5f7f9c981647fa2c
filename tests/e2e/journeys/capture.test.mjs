// Bringing material in, as a signed-out person on a Linux desktop does it: an audio file imported
// through Home's tile and the desktop's file chooser, a document imported there without a folder
// and filed in the Inbox the dialog names, one imported with a transcript that holds nothing, a
// web PDF captured from its address through the capture dialog and shown on its page, a web
// page captured with its summary asked for, whose page is typed into while the summary is being
// written, an article with a summary and notes of its own summarised on its
// page, a silent recording captured as a file, a web PDF too large to capture, addresses pasted
// into the companion panel, and a recording imported with a meeting program's WebVTT transcript.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import {
  USER,
  eventually,
  journey,
  pastOnboarding,
  shown,
  silenceWav,
  speechWav,
  startLanguageModelStandIn,
  startSpeechStandIn,
  startStandIn,
  useLanguageModelServer,
  useSpeechServer,
} from "../desktop.mjs";

// Every visible top-level window of the session's program, by X id.
async function windowIds(desktop, s) {
  const all = [];
  for (const pid of s.pids()) all.push(...(await desktop.windowsOf(pid)));
  return all;
}

// Waits for the desktop's file chooser that `open` brings up, and picks `file` in it by typing
// its path.
async function chooseInFileChooser(s, desktop, open, file) {
  const before = await windowIds(desktop, s);
  await open();
  const chooser = await eventually("the file chooser", async () => (await windowIds(desktop, s)).find((w) => !before.includes(w)), 30_000);
  await desktop.activate(chooser);
  await desktop.key("ctrl+l");
  await desktop.type(file);
  // The location field may still be completing the typed path when the first Return comes.
  await eventually(
    "the file chooser closed",
    async () => {
      if (!(await windowIds(desktop, s)).includes(chooser)) return true;
      await desktop.activate(chooser).catch(() => undefined);
      await desktop.key("Return");
      return false;
    },
    30_000,
    1_000,
  );
}

const STANDUP = await speechWav("Good morning, this is the standup.");

const text = (s) => s.run("return document.body.innerText;");

// A one-page PDF whose page says one line of text.
function onePagePdf(line) {
  const stream = `BT /F1 24 Tf 72 720 Td (${line}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets = objects.map((object, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${object}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

const REPORT_PDF = onePagePdf("Quarterly report of the team");

journey(
  "an audio file chosen in the import dialog and kept without transcription is a meeting that opens",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const file = path.join(s.root, "home", "Recordings", "Standup notes.wav");
    await s.click("//*[@data-testid='home-import']");
    await chooseInFileChooser(s, desktop, () => s.click("//*[@data-testid='import-choose']"), file);
    await eventually("the chosen file", () => s.run("return document.querySelector('[data-testid=import-file]')?.dataset.name ?? null;").then((n) => n === "Standup notes.wav"), 30_000);
    await s.run(
      "const m = document.querySelector('[data-testid=import-mode]'); const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set; set.call(m, 'store_only'); m.dispatchEvent(new Event('change', { bubbles: true }));",
    );
    await s.click("//*[@data-testid='import-run']");
    await eventually("the dialog closed after the import", async () => !(await shown(s, "import-dialog")), 30_000);
    const imported = (await s.invoke("list_sessions", {})).find((x) => x.title === "Standup notes");
    assert.equal(imported?.status, "completed", JSON.stringify(imported));
    // Listed on Home's recent list, from where it opens with its recording kept.
    await s.click("(//*[normalize-space(text())='Standup notes'])[last()]");
    await eventually("the meeting's page", () => shown(s, "meeting-more"), 60_000);
    assert.ok((await text(s)).includes("Standup notes"));
  },
  {
    session: {
      audio: true,
      furnish: (root) => {
        const folder = path.join(root, "home", "Recordings");
        mkdirSync(folder, { recursive: true });
        writeFileSync(path.join(folder, "Standup notes.wav"), STANDUP);
      },
    },
  },
);

journey(
  "a document chosen in the import dialog without a folder is filed in the Inbox that the dialog names",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const file = path.join(s.root, "home", "Documents", "Quarterly report.pdf");
    await s.click("//*[@data-testid='home-import']");
    await chooseInFileChooser(s, desktop, () => s.click("//*[@data-testid='import-choose']"), file);
    await eventually("the chosen file", () => s.run("return document.querySelector('[data-testid=import-file]')?.dataset.name ?? null;").then((n) => n === "Quarterly report.pdf"), 30_000);
    const landing = await s.run("const d = document.querySelector('[data-testid=import-destination]'); return d.options[d.selectedIndex].textContent;");
    assert.ok(landing.includes("Inbox"), landing);
    await s.click("//*[@data-testid='import-run']");
    await eventually("the dialog closed after the import", async () => !(await shown(s, "import-dialog")), 60_000);
    const [capture] = await s.invoke("list_captures", {});
    assert.equal(capture?.folder, "Inbox", JSON.stringify(capture));
  },
  {
    session: {
      furnish: (root) => {
        const folder = path.join(root, "home", "Documents");
        mkdirSync(folder, { recursive: true });
        writeFileSync(path.join(folder, "Quarterly report.pdf"), REPORT_PDF);
      },
    },
  },
);

journey(
  "a web PDF captured from its address is filed in the Inbox and its page shows the document",
  async ({ s, desktop }) => {
    const site = await startStandIn((_request, _body, response) => {
      response.writeHead(200, { "Content-Type": "application/pdf" });
      response.end(REPORT_PDF);
    });
    try {
      await pastOnboarding(s);
      await s.click("//*[@data-testid='home-add-link']");
      await eventually("the capture dialog", () => shown(s, "capture-dialog"), 30_000);
      // The address field has the focus: typed and sent with the keyboard.
      await desktop.activate(await desktop.windowOfPage(s));
      await desktop.type(`${site.url}/files/report.pdf`);
      await desktop.key("Return");
      await eventually("the dialog closed after the capture", async () => !(await shown(s, "capture-dialog")), 60_000);
      const [capture] = await s.invoke("list_captures", {});
      assert.equal(capture?.source_type, "pdf", JSON.stringify(capture));
      assert.equal(capture.folder, "Inbox");
      await s.click("//*[normalize-space(text())='Inbox']");
      await s.click("//*[normalize-space(text())='Files']");
      await s.click("(//*[normalize-space(text())='report'])[last()]");
      await eventually(
        "the document's page",
        () => s.run("return document.querySelector('[data-testid=capture-page]')?.dataset.tab === 'document' && document.body.innerText.includes('1 of 1');"),
        60_000,
      );
    } finally {
      await site.close();
    }
  },
  { session: {} },
);

// A home whose Recordings folder holds the stand-up's recording and, beside it, the transcript
// `name` brought along with `text`.
const recordingWithTranscript = (name, text) => (root) => {
  const folder = path.join(root, "home", "Recordings");
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, "Standup notes.wav"), STANDUP);
  writeFileSync(path.join(folder, name), text);
};

// The stand-up's recording imported with its transcript `name`, the import ended with `status`,
// and the meeting's page opened.
async function importedMeetingPage(s, name, status, options = {}) {
  await pastOnboarding(s);
  const folder = path.join(s.root, "home", "Recordings");
  const made = await s.invoke("import_audio", {
    options: { file_path: path.join(folder, "Standup notes.wav"), transcript_path: path.join(folder, name), ...options },
  });
  await eventually("the import ended", async () => (await s.invoke("list_sessions", {})).find((x) => x.id === made.id)?.status === status, 30_000);
  await s.invoke("plugin:event|emit", { event: "quickask://open", payload: { kind: "meeting", id: made.id } });
  await eventually("the meeting's page", () => shown(s, "meeting-more"), 60_000);
}

journey(
  "an audio file imported with a transcript that holds nothing is a meeting whose page says it failed",
  async ({ s }) => {
    // The meeting's own page, not a plain folder: it says the processing failed and offers Reprocess.
    await importedMeetingPage(s, "Standup notes.srt", "failed");
    await eventually("the failure said", async () => (await text(s)).includes("Processing failed"), 30_000);
  },
  { session: { furnish: recordingWithTranscript("Standup notes.srt", "\n\n") } },
);

journey(
  "an audio file imported with a transcript file that cannot be read as one: the meeting's page says why, what to do, and that Retry transcribes the audio instead",
  async ({ s }) => {
    await importedMeetingPage(s, "Standup notes.json", "failed");
    const said = await eventually("the reason said", () => s.run("return document.querySelector('[data-testid=meeting-import-error]')?.textContent ?? null;"), 30_000);
    assert.match(said, /Your transcript file could not be imported: JSON transcript has no segment array\./, said);
    assert.match(said, /Fix the file .* and import the recording with it again/, said);
    assert.match(said, /Retry transcribes the recording's audio instead/, said);
  },
  { session: { furnish: recordingWithTranscript("Standup notes.json", JSON.stringify({ items: [{ text: "We ship on Friday." }] })) } },
);

// An OpenAI-compatible model that holds every answer until `release()`: a summary that takes as
// long as the person needs to open the page and type.
async function heldLanguageModel(reply) {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const asked = [];
  const standIn = await startStandIn(async (request, body, response) => {
    if (request.method === "GET" && request.url.split("?")[0] === "/v1/models") {
      response.writeHead(200, { "Content-Type": "application/json" });
      return response.end(JSON.stringify({ object: "list", data: [{ id: "stand-in-model", object: "model", owned_by: "stand-in" }] }));
    }
    const question = JSON.parse(body.toString("utf8") || "{}");
    asked.push(question);
    await held;
    const choice = (delta, finish) => ({ id: "held", object: "chat.completion.chunk", created: 1, model: "stand-in-model", choices: [{ index: 0, delta, finish_reason: finish }] });
    if (question.stream) {
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      for (const chunk of [choice({ role: "assistant" }, null), choice({ content: reply }, null), choice({}, "stop")]) response.write(`data: ${JSON.stringify(chunk)}\n\n`);
      return response.end("data: [DONE]\n\n");
    }
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify({ id: "held", object: "chat.completion", created: 1, model: "stand-in-model", choices: [{ index: 0, message: { role: "assistant", content: reply }, finish_reason: "stop" }] }));
  });
  return { ...standIn, asked, release: () => release() };
}

const GARDEN = `<!doctype html><html><head><title>Garden notes</title></head><body><article><h1>Garden notes</h1>
<p>The tomatoes along the south fence ripened two weeks early this year, which the gardener put down to the warm spring and the new drip line.</p>
<p>Beans did poorly in the shade of the walnut tree; next season they move to the raised beds by the shed, where the soil drains better.</p>
</article></body></html>`;

journey(
  "a page captured with its summary asked for keeps both the summary and the notes typed on its page while it was written",
  async ({ s, desktop }) => {
    const site = await startStandIn((_request, _body, response) => {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end(GARDEN);
    });
    const SUMMARY = "Tomatoes ripened early; the beans move to the raised beds.";
    const model = await heldLanguageModel(SUMMARY);
    try {
      await pastOnboarding(s);
      await useLanguageModelServer(s, desktop, { baseUrl: `${model.url}/v1`, model: "stand-in-model" });
      await s.click("//*[@data-testid='sidebar-home']");
      await eventually("Home", () => shown(s, "home-view"), 30_000);
      await s.click("//*[@data-testid='home-add-link']");
      await eventually("the capture dialog", () => shown(s, "capture-dialog"), 30_000);
      await desktop.activate(await desktop.windowOfPage(s));
      await desktop.type(`${site.url}/garden`);
      await s.click("//*[@data-testid='capture-summarize']");
      await s.click("//*[@data-testid='capture-submit']");
      await eventually("the dialog closed after the capture", async () => !(await shown(s, "capture-dialog")), 60_000);
      await eventually("the summary asked of the model", async () => model.asked.length > 0, 30_000);

      // The new capture opened from the tree while its summary is still being written, and a
      // note typed into it.
      await s.click("//*[normalize-space(text())='Inbox']");
      await s.click("//*[normalize-space(text())='Files']");
      await s.click("(//*[normalize-space(text())='Garden notes'])[last()]");
      await eventually("the capture's page", () => shown(s, "capture-page"), 30_000);
      await s.click("//*[@data-testid='capture-tab-notes']");
      await desktop.clickElement(s, "//*[@data-testid='capture-editor']//*[@contenteditable='true']");
      await desktop.type("Ask about the drip line");
      const inbox = path.join(s.root, USER, "vault", "folders", "Inbox");
      const note = () => readFileSync(path.join(inbox, readdirSync(inbox).find((n) => n.endsWith(".md"))), "utf8");
      await eventually("the note saved", () => note().includes("Ask about the drip line"), 30_000);

      // The summary lands in the note; the person goes on typing, and the page saves again.
      model.release();
      await eventually("the summary in the note", () => note().includes(SUMMARY), 30_000);
      await desktop.type(" next week");
      await eventually("the note saved again", () => note().includes("Ask about the drip line next week"), 30_000);
      assert.ok(note().includes(SUMMARY), note());
    } finally {
      await site.close();
      await model.close();
    }
  },
  { session: {} },
);

// The companion panel opened from the tray: its X window, its page handle once the page has
// loaded, and the main window's page handle.
async function companionPage(s, desktop) {
  const main = await s.call("GET", "/window");
  const before = await windowIds(desktop, s);
  await desktop.trayClick("Open companion panel");
  const window = await eventually("the companion panel's window", async () => (await windowIds(desktop, s)).find((w) => !before.includes(w)), 30_000);
  const companion = await eventually(
    "the companion's page",
    async () => {
      for (const handle of await s.call("GET", "/window/handles")) {
        await s.call("POST", "/window", { handle });
        if (await s.run("return !!document.querySelector('[data-testid=companion-url]');")) return handle;
      }
      return null;
    },
    30_000,
  ).finally(() => s.call("POST", "/window", { handle: main }));
  return { main, companion, window };
}

journey(
  "an address pasted into the companion panel from the tray says why it could not be saved, and says where it went when it could",
  async ({ s, desktop }) => {
    const site = await startStandIn((request, _body, response) => {
      if (request.url === "/gone") {
        response.writeHead(404, { "Content-Type": "text/plain" });
        return response.end("no such page");
      }
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end(GARDEN);
    });
    try {
      await pastOnboarding(s);
      await eventually("the tray's menu", async () => (await desktop.trayItem()).menu?.some((e) => e.label === "Open companion panel"), 30_000);
      const pages = await companionPage(s, desktop);
      await s.call("POST", "/window", { handle: pages.companion });
      try {
        await desktop.activate(pages.window);
        await s.click("//*[@data-testid='companion-url']");
        await eventually("the field's focus", () => s.run("return document.activeElement?.dataset.testid === 'companion-url';"));
        await desktop.type(`${site.url}/gone`);
        await desktop.key("Return");
        const said = await eventually("the failure said", () => s.run("return document.querySelector('[data-testid=companion-url-error]')?.textContent ?? null;"), 60_000);
        assert.match(said, /Couldn't save the page\..*404 Not Found/, said);
        // The address stays for another try.
        assert.equal(await s.run("return document.querySelector('[data-testid=companion-url]').value;"), `${site.url}/gone`);

        await desktop.key("ctrl+a");
        await desktop.type(`${site.url}/garden`);
        await desktop.key("Return");
        await eventually("the save said", () => s.run("return document.querySelector('[data-testid=companion-toast]')?.textContent === 'Page saved to your Inbox.';"), 60_000);
        assert.equal(await s.run("return document.querySelector('[data-testid=companion-url-error]');"), null);
      } finally {
        await s.call("POST", "/window", { handle: pages.main });
      }
      const [capture] = await s.invoke("list_captures", {});
      assert.equal(capture?.folder, "Inbox", JSON.stringify(capture));
      assert.equal(capture.title, "Garden notes");
    } finally {
      await site.close();
    }
  },
  { session: {} },
);

journey(
  "a recording without speech chosen in the capture dialog is kept, and the dialog says no speech was heard in it",
  async ({ s, desktop }) => {
    const speech = await startSpeechStandIn({ text: "" });
    try {
      await pastOnboarding(s);
      await useSpeechServer(s, { baseUrl: speech.baseUrl });
      await s.click("//*[@data-testid='home-add-link']");
      await eventually("the capture dialog", () => shown(s, "capture-dialog"), 30_000);
      const file = path.join(s.root, "home", "Recordings", "Quiet room.wav");
      await chooseInFileChooser(s, desktop, () => s.click("//*[@data-testid='capture-choose-file']"), file);
      await eventually("the chosen file", () => s.run("return document.querySelector('[data-testid=capture-file]')?.textContent === 'Quiet room.wav';"), 30_000);
      await s.click("//*[@data-testid='capture-submit']");
      const notice = await eventually("the notice", () => s.run("return document.querySelector('[data-testid=capture-notice]')?.textContent ?? null;"), 60_000);
      assert.equal(notice, "Saved — but no speech was detected in this audio.");
      const [capture] = await s.invoke("list_captures", {});
      assert.equal(capture?.source_type, "media", JSON.stringify(capture));
    } finally {
      await speech.close();
    }
  },
  {
    session: {
      furnish: (root) => {
        const folder = path.join(root, "home", "Recordings");
        mkdirSync(folder, { recursive: true });
        writeFileSync(path.join(folder, "Quiet room.wav"), silenceWav(3_000));
      },
    },
  },
);

const ARTICLE = `<!doctype html><html><head><title>Orchard survey</title></head><body><article><h1>Orchard survey</h1>
<p>The survey counted every apple tree in the old orchard over three weekends in the autumn, row by row.</p>
<h2>Summary</h2>
<p>The author's own summary: forty trees stand, six of them need pruning before the winter.</p>
<h2>Method</h2>
<p>Each tree was tagged, measured at chest height and photographed from the north side.</p>
<h2>Notes</h2>
<p>Footnote one: the row by the wall was counted twice and the second count kept.</p>
</article></body></html>`;

journey(
  "an article with a summary and notes of its own shows whole on its page, and the summary asked for there leaves the article's own",
  async ({ s, desktop }) => {
    const site = await startStandIn((_request, _body, response) => {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end(ARTICLE);
    });
    const model = await startLanguageModelStandIn({ reply: "Generated: forty trees, six to prune." });
    try {
      await pastOnboarding(s);
      await useLanguageModelServer(s, desktop, { baseUrl: `${model.url}/v1`, model: "stand-in-model" });
      await s.click("//*[@data-testid='sidebar-home']");
      await eventually("Home", () => shown(s, "home-view"), 30_000);
      await s.click("//*[@data-testid='home-add-link']");
      await eventually("the capture dialog", () => shown(s, "capture-dialog"), 30_000);
      await desktop.activate(await desktop.windowOfPage(s));
      await desktop.type(`${site.url}/orchard`);
      await desktop.key("Return");
      await eventually("the dialog closed after the capture", async () => !(await shown(s, "capture-dialog")), 60_000);
      await s.click("//*[normalize-space(text())='Inbox']");
      await s.click("//*[normalize-space(text())='Files']");
      await s.click("(//*[normalize-space(text())='Orchard survey'])[last()]");
      await eventually("the capture's page", () => shown(s, "capture-page"), 30_000);

      // The article's text, its own sections with it, is the page's content.
      await s.click("//*[@data-testid='capture-tab-content']");
      const content = () => s.run("return document.querySelector('[data-testid=capture-editor][data-tab=content]')?.innerText ?? '';");
      await eventually("the article on the content tab", async () => (await content()).includes("the row by the wall was counted twice"), 30_000);
      assert.ok((await content()).includes("The author's own summary"), await content());

      await s.click("//*[@data-testid='capture-summarize-now']");
      await eventually("the summary done", async () => !(await shown(s, "capture-summarize-now")), 60_000);
      const inbox = path.join(s.root, USER, "vault", "folders", "Inbox");
      const note = readFileSync(path.join(inbox, readdirSync(inbox).find((n) => n.endsWith(".md"))), "utf8");
      assert.ok(note.includes("Generated: forty trees, six to prune."), note);
      assert.ok(note.includes("The author's own summary: forty trees stand"), note);
      assert.ok(note.indexOf("Generated:") < note.indexOf("## Content"), note);
    } finally {
      await site.close();
      await model.close();
    }
  },
  { session: {} },
);

journey(
  "a web PDF larger than a capture downloads is refused with what to do that the program offers",
  async ({ s, desktop }) => {
    const big = Buffer.alloc(11 * 1_048_576, 0x20);
    REPORT_PDF.copy(big);
    const site = await startStandIn((_request, _body, response) => {
      response.writeHead(200, { "Content-Type": "application/pdf", "Content-Length": big.length });
      response.end(big);
    });
    try {
      await pastOnboarding(s);
      await s.click("//*[@data-testid='home-add-link']");
      await eventually("the capture dialog", () => shown(s, "capture-dialog"), 30_000);
      await desktop.activate(await desktop.windowOfPage(s));
      await desktop.type(`${site.url}/files/annual-report.pdf`);
      await desktop.key("Return");
      const said = await eventually("the refusal", () => s.run("return document.querySelector('[data-testid=capture-error]')?.textContent ?? null;"), 60_000);
      assert.match(said, /size cap/, said);
      // No page offers a larger limit; a file chosen from the computer has none.
      assert.ok(said.endsWith("Larger than the download limit — save it to your computer and add it with “Choose a file…”."), said);
      assert.ok(await shown(s, "capture-choose-file"));
      assert.deepEqual(await s.invoke("list_captures", {}), []);
    } finally {
      await site.close();
    }
  },
  { session: {} },
);

journey(
  "an audio file imported with a meeting program's WebVTT transcript shows what each speaker said, without the file's tags",
  async ({ s }) => {
    await importedMeetingPage(s, "Standup notes.vtt", "completed", { summary_template_id: "none" });
    await eventually("the transcript shown", async () => (await text(s)).includes("Good morning, everyone."), 30_000);
    const page = await text(s);
    assert.ok(page.includes("Anna Smith"), page);
    assert.ok(page.includes("Costs < budget & on time"), page);
    assert.ok(!page.includes("<v ") && !page.includes("</v>") && !page.includes("&lt;"), page);
  },
  {
    session: {
      furnish: recordingWithTranscript(
        "Standup notes.vtt",
        "WEBVTT\n\n6f2c/12-0\n00:00:00.500 --> 00:00:02.000\n<v Anna Smith>Good morning, everyone.</v>\n\n" +
          "6f2c/13-0\n00:00:02.100 --> 00:00:03.500\n<v Ben Ortiz>Costs &lt; budget &amp; on time.</v>\n",
      ),
    },
  },
);
