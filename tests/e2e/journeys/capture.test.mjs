// Bringing material in, as a signed-out person on a Linux desktop does it: an audio file imported
// through Home's tile and the desktop's file chooser, one imported with a transcript that holds
// nothing, and a web PDF captured from its address through the capture dialog and shown on its
// page.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

import { eventually, journey, pastOnboarding, shown, speechWav, startStandIn } from "../desktop.mjs";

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

journey(
  "an audio file imported with a transcript that holds nothing is a meeting whose page says it failed",
  async ({ s }) => {
    await pastOnboarding(s);
    const folder = path.join(s.root, "home", "Recordings");
    const made = await s.invoke("import_audio", {
      options: { file_path: path.join(folder, "Standup notes.wav"), transcript_path: path.join(folder, "Standup notes.srt") },
    });
    await eventually("the import ended", async () => (await s.invoke("list_sessions", {})).find((x) => x.id === made.id)?.status === "failed", 30_000);
    await s.invoke("plugin:event|emit", { event: "quickask://open", payload: { kind: "meeting", id: made.id } });
    // The meeting's own page, not a plain folder: it says the processing failed and offers Reprocess.
    await eventually("the meeting's page", () => shown(s, "meeting-more"), 60_000);
    await eventually("the failure said", async () => (await text(s)).includes("Processing failed"), 30_000);
  },
  {
    session: {
      furnish: (root) => {
        const folder = path.join(root, "home", "Recordings");
        mkdirSync(folder, { recursive: true });
        writeFileSync(path.join(folder, "Standup notes.wav"), STANDUP);
        writeFileSync(path.join(folder, "Standup notes.srt"), "\n\n");
      },
    },
  },
);
