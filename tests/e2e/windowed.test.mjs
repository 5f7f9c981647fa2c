// The front-end inside the program's own WebKitGTK web views, driven by WebKitWebDriver under
// the X server and session bus the test runs in: the real windows, the real script-message
// bridge and the program's two schemes. Each test starts its own driver, which starts the
// program through launch.sh with a temporary home; the web address handler of that home
// records what the program hands to the desktop instead of starting a browser.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import { APP, USER, eventually, programsOf, sleep, withSession as withOwnSession } from "./session.mjs";

// Every session's cloud is the loopback site below.
const withSession = (body, options = {}) => withOwnSession(body, { apiUrl: siteUrl, ...options });

// ---- loopback pages and the cloud's stand-in -----------------------------------------------

// A page to capture whose markup would run a script and link to one, were it ever rendered.
const HOSTILE_PAGE = `<!doctype html><html><head><title>Quarterly field notes</title></head><body><article>
<h1>Quarterly field notes</h1>
<p>The team visited three customers this quarter and wrote down what they heard, so that the next planning round starts from evidence rather than from memory.</p>
<p>Every visit began with the same two questions about onboarding and ended with a walk through the reports each customer builds by hand every week.</p>
<p><img src=x onerror="window.__pwned=1">Read the <a href="javascript:window.__pwned=2">full appendix</a> or the <a href="https://example.com/summary">public summary</a>.</p>
<p>What stood out most was how often the same spreadsheet was copied between tools, and how much time that copying cost each of the teams we met.</p>
</article></body></html>`;

// A one-page PDF: a filled box and a line of Helvetica.
function boxPdf() {
  const content = "0.2 0.4 0.8 rg 20 20 160 60 re f\nBT /F1 18 Tf 20 150 Td (Quarterly report) Tj ET\n";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    `<< /Length ${content.length} >>\nstream\n${content}endstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

let site;
let siteUrl;
const siteRequests = [];

before(async () => {
  site = createServer((request, response) => {
    siteRequests.push(request.url);
    if (request.url === "/") {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end("<!doctype html><title>outside</title><p>an outside page</p>");
      return;
    }
    if (request.url === "/report.pdf") {
      const pdf = boxPdf();
      response.writeHead(200, { "Content-Type": "application/pdf", "Content-Length": pdf.length });
      response.end(pdf);
      return;
    }
    if (request.url === "/field-notes") {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end(HOSTILE_PAGE);
      return;
    }
    // Everything the program asks of its cloud (model files among them) is refused here.
    response.writeHead(404, { "Content-Type": "text/plain" });
    response.end("not here");
  });
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  siteUrl = `http://127.0.0.1:${site.address().port}`;
});

after(() => site?.close());

// ---- scenarios ------------------------------------------------------------------------------

test("the main window shows the app from the program's own scheme, and its satellites are windows", async () => {
  await withSession(async (s) => {
    await s.rendered();
    assert.ok((await s.url()).startsWith(`${APP}/`));
    assert.equal(await s.run("return document.documentElement.dataset.platform;"), "linux");
    const text = await s.run("return document.body.innerText;");
    assert.ok(!text.includes("Browser Preview"), text.slice(0, 300));
    // A path the asset table does not hold is answered with the main page.
    const same = await s.runAsync(
      "const done = arguments[arguments.length - 1];" +
        "Promise.all([fetch('/no/such/page').then((r) => r.text()), fetch('/').then((r) => r.text())])" +
        ".then(([a, b]) => done(a === b && a.includes('id=\"root\"')), (e) => done(String(e)));",
    );
    assert.equal(same, true);
    // Every window the program made is a browsing context the driver can reach.
    const handles = await s.call("GET", "/window/handles");
    assert.ok(handles.length > 1, `window handles: ${JSON.stringify(handles)}`);
  });
});

test("the bridge stays closed to foreign pages: a remote address goes to the desktop, a frame is refused", async () => {
  await withSession(async (s) => {
    await s.rendered();
    // A script's own navigation stays put and opens nothing; a link the user clicks goes to
    // the desktop.
    await s.run(`window.location = ${JSON.stringify(`${siteUrl}/`)};`);
    await s.run(`const a = document.createElement('a'); a.id = 'away-link'; a.textContent = 'away';
      a.href = ${JSON.stringify(`${siteUrl}/`)}; a.style.cssText = 'position:fixed;top:0;left:0;z-index:99999';
      document.body.appendChild(a);`);
    await s.click("//*[@id='away-link']");
    await eventually("the address handed to the desktop", () => s.openedAddresses().includes(`${siteUrl}/`));
    assert.deepEqual(s.openedAddresses(), [`${siteUrl}/`], "only the click reached the desktop");
    assert.ok((await s.url()).startsWith(`${APP}/`), "the app page stays");
    assert.ok(!siteRequests.includes("/"), "the web view itself never loaded the outside page");

    // A frame inside the page finds no bridge, and a post of its own is refused.
    const framed = await s.runAsync(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      frame.src = 'about:blank';
      frame.onload = () => {
        const w = frame.contentWindow;
        const handler = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.vellumio;
        const bridge = typeof w.__VELLUMIO_BRIDGE__;
        if (!handler) return done({ bridge, post: 'no handler' });
        handler.postMessage(JSON.stringify({ kind: 'invoke', cmd: 'get_app_settings', args: {},
                                             origin: 'vellumio-app://localhost', token: 'guess' }))
          .then((text) => done({ bridge, post: String(text) }), (e) => done({ bridge, post: 'rejected ' + e }));
      };
      document.body.appendChild(frame);`);
    assert.equal(framed.bridge, "undefined");
    assert.ok(!String(framed.post).includes('"ok"'), `the frame's post was answered: ${framed.post}`);
    // The top frame's own bridge still works.
    const own = await s.runAsync(
      "const done = arguments[arguments.length - 1];" +
        "window.__VELLUMIO_BRIDGE__.invoke('get_app_settings', {}).then((v) => done(typeof v.app_language), (e) => done('refused ' + e));",
    );
    assert.equal(own, "string");
  });
});

test("the onboarding flow creates the podcast workspace on the real web engine", async () => {
  await withSession(async (s) => {
    await s.rendered();
    await eventually("the onboarding page", () => s.run("return !!document.querySelector('[data-testid=onboarding]');"));
    await s.click("//button[normalize-space(.)='Start setup']");
    await s.click("//button[contains(., 'Podcast and interviews')]");
    await s.click("//button[contains(., 'Create my workspace')]");
    await eventually("the setup step", () => s.run("return !!document.querySelector('[data-testid=onboarding-setup]');"));
    const expected = [
      ["Episodes", "mic", "purple"],
      ["Guests", "users", "blue"],
      ["Scripts", "file-text", "gray"],
      ["Ideas", "lightbulb", "yellow"],
    ];
    for (const [name, icon, tint] of expected) {
      const index = path.join(s.root, USER, "vault/folders", name, "index.md");
      await eventually(`the ${name} folder`, () => existsSync(index));
      assert.match(readFileSync(index, "utf8"), new RegExp(`icon:\\n  kind: lucide\\n  name: ${icon}\\n  tint: ${tint}\\n`));
    }
    assert.ok(existsSync(path.join(s.root, USER, "vault/folders/Inbox")));
  });
});

test("a routine made in the editor lands in its file with the schedule the When block built", async () => {
  await withSession(async (s) => {
    await s.rendered();
    // Past the first run: the flow itself is covered above.
    await s.runAsync(
      "const done = arguments[arguments.length - 1]; const b = window.__VELLUMIO_BRIDGE__;" +
        "b.invoke('mark_onboarding_completed', {}).then(() => b.invoke('mark_home_guide_seen', {})).then(() => done(true), (e) => done(String(e)));",
    );
    await s.call("POST", "/refresh", {});
    await s.rendered();
    await eventually("the frame", () => s.run("return !!document.querySelector('[data-testid=frame]');"));
    // The frame may still be settling its first section: ask again until the routines show.
    await eventually("the routines section", async () => {
      const link = await s.find("//*[@data-testid='sidebar-routines']");
      await s.call("POST", `/element/${link}/click`, {});
      return s.run("return !!document.querySelector('[data-testid=routines-new]');");
    }, 40_000);
    await s.click("//*[@data-testid='routines-new']");
    await s.click("//*[@role='menuitem'][contains(., 'Blank routine')]");
    await eventually("the editor", () => s.find("//*[@data-testid='routine-editor']"));
    await s.type("//*[@data-testid='routine-name']", "Standup digest");
    await s.click("//select[@data-testid='routine-trigger']//option[normalize-space(.)='On chosen weekdays']");
    await s.click("//select[@data-testid='routine-time-hour']//option[@value='9']");
    await s.click("//select[@data-testid='routine-time-minute']//option[@value='30']");
    await s.type("//*[@data-testid='routine-instructions']", "Collect what each person said about [topic] yesterday.");
    const disabled = () => s.run("return document.querySelector('[data-testid=routine-save]').disabled;");
    await eventually("Create to stay disabled with a placeholder", disabled);
    const field = await s.find("//*[@data-testid='routine-instructions']");
    await s.call("POST", `/element/${field}/clear`, {});
    await s.type("//*[@data-testid='routine-instructions']", "Collect what each person said yesterday, one line each.");
    await eventually("Create to be enabled", async () => !(await disabled()));
    await s.click("//*[@data-testid='routine-save']");
    const file = path.join(s.root, USER, "vault/.routines/standup-digest/routine.md");
    await eventually("the routine file", () => existsSync(file));
    const text = readFileSync(file, "utf8");
    assert.ok(text.includes("\ntrigger:\n  kind: schedule\n"), text);
    assert.ok(text.includes("\nschedule: 30 9 * * 1-5\n"), text);
    const meta = await eventually("the list row", () =>
      s.run("const r = document.querySelector('[data-testid=routine-row][data-routine-id=standup-digest] [data-testid=routine-row-meta]'); return r && r.textContent;"),
    );
    assert.match(meta, /^Weekdays at 9:30 AM/);
  });
});

function xdgOpen(s, link) {
  return new Promise((resolve) => {
    const child = spawn("xdg-open", [link], { env: s.homeEnv(), stdio: "ignore" });
    child.on("exit", (code) => resolve(code));
  });
}

test("a meeting link opened through the desktop reaches the running program, which shows that meeting", async () => {
  await withSession(
    async (s) => {
      await s.rendered();
      await s.invoke("mark_onboarding_completed");
      await s.invoke("mark_home_guide_seen");
      const started = await s.invoke("start_meeting_recording", {
        parentFolderId: "Inbox",
        title: "standup",
        recordVideo: false,
        sttProvider: null,
        sttModel: null,
        calendarEvent: null,
      });
      await s.invoke("stop_meeting_recording");
      const pages = await s.invoke("list_notes_in_folder", { folderId: started.folder_id });
      const own = pages.find((p) => p.kind === "meeting_canonical");
      assert.ok(own, JSON.stringify(pages));
      await s.call("POST", "/refresh", {});
      await s.rendered();
      await eventually("the frame", () => s.run("return !!document.querySelector('[data-testid=frame]');"));
      const first = programsOf(s.root);
      assert.equal(first.length, 1, `programs: ${first}`);

      const openNote = () => s.run("const v = document.querySelector('[data-testid=vault-view]'); return v && v.getAttribute('data-open-note');");
      const encoded = [...started.id].map((c) => "%" + c.charCodeAt(0).toString(16).padStart(2, "0")).join("");
      for (const id of [started.id, encoded]) {
        await s.click("//*[@data-testid='sidebar-home']");
        await eventually("home", async () => (await openNote()) === null);
        assert.equal(await xdgOpen(s, `vellumio://meeting/${id}/?from=mail`), 0);
        await eventually(`the meeting's page for ${id}`, async () => (await openNote()) === own.id, 60_000);
        assert.deepEqual(programsOf(s.root), first, "the link was handed to the running program");
      }
      const crumbs = await s.run("const c = document.querySelector('[data-testid=vault-view] .top-bar-crumbs'); return c && c.textContent;");
      for (const part of ["Vault", "Inbox", "standup"]) assert.ok(String(crumbs).includes(part), `breadcrumb: ${crumbs}`);
    },
    { audio: true },
  );
});


// Opens the page `noteId` of the Inbox from the sidebar's tree: the Inbox's row loads its pages
// when selected, its chevron opens it.
async function openInTree(s, noteId) {
  await eventually("the page's row in the vault tree", async () => {
    const state = await s.run(`
      if (document.querySelector('[data-note-id="${noteId}"]')) return 'shown';
      const row = document.querySelector('.vault-folder-row[data-folder-id="Inbox"]');
      if (!row) return 'no inbox';
      return row.getAttribute('aria-expanded') === 'false' ? 'closed' : 'open';`);
    if (state === "shown") return true;
    if (state === "closed") await s.click("//*[contains(@class,'vault-folder-row')][@data-folder-id='Inbox']//button[contains(@class,'vault-chevron')]");
    else if (state === "open") await s.click("//*[contains(@class,'vault-folder-row')][@data-folder-id='Inbox']");
    await sleep(500);
    return false;
  }, 30_000);
  await s.click(`//*[@data-note-id='${noteId}']`);
  await eventually("the capture page", () => s.run("return !!document.querySelector('[data-testid=capture-page]');"));
}

test("a hostile page captured through the dialog and opened runs and links nothing of its own in the web view", async () => {
  await withSession(async (s) => {
    await s.rendered();
    await s.invoke("mark_onboarding_completed");
    await s.invoke("mark_home_guide_seen");
    await s.call("POST", "/refresh", {});
    await s.rendered();
    await eventually("the frame", () => s.run("return !!document.querySelector('[data-testid=frame]');"));
    const url = `${siteUrl}/field-notes`;

    // The sidebar's new-item menu opens the capture dialog, which sends the address.
    await eventually("the vault's new-item row", async () => {
      if (await s.run("return !!document.querySelector('[data-testid=sidebar-new]');")) return true;
      await s.click("//*[@data-testid='vault-chevron']");
      return false;
    });
    await s.click("//*[@data-testid='sidebar-new']");
    await s.click("//*[@role='menuitem'][contains(., 'Capture a link')]");
    await s.type("//*[@data-testid='capture-url']", url);
    await eventually("the address kind", () => s.run("const k = document.querySelector('[data-testid=capture-kind]'); return k && k.dataset.kind === 'web';"));
    await s.click("//*[@data-testid='capture-submit']");
    await eventually("the dialog to close", () => s.run("return !document.querySelector('[data-testid=capture-dialog]');"), 60_000);
    assert.ok(siteRequests.includes("/field-notes"), "the program fetched the page");

    // The capture index follows the vault's watcher, a moment after the write.
    const entry = await eventually("the capture in the list", async () => {
      const captures = await s.invoke("list_captures");
      return captures.find((c) => c.source_url === url);
    }, 90_000);
    // The note also holds raw markup of the page, as a note written by another program may.
    const file = path.join(s.root, USER, "vault", entry.path);
    const text = readFileSync(file, "utf8");
    writeFileSync(file, text.replace("## Notes", '<img src=x onerror="window.__pwned=5"> <a href="javascript:window.__pwned=6">raw link</a> [md link](javascript:window.__pwned=7)\n\n## Notes'));

    const note = await eventually("the capture in the Inbox", async () => {
      const notes = await s.invoke("list_notes_in_folder", { folderId: "Inbox" });
      return notes.find((n) => n.kind === "capture");
    }, 30_000);
    await openInTree(s, note.id);
    await s.click("//*[@data-testid='capture-tab-content']");
    await eventually("the captured text", () =>
      s.run("const e = document.querySelector('[data-testid=capture-editor][data-tab=content]'); return !!e && e.textContent.includes('full appendix') && e.textContent.includes('raw link');"),
    );
    const traces = await s.run(`
      return {
        pwned: typeof window.__pwned,
        hrefs: [...document.querySelectorAll('[href]')].map((e) => e.getAttribute('href')).filter((h) => /^\\s*javascript:/i.test(h)),
        handlers: [...document.querySelectorAll('*')].flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => e.tagName + '.' + a.name)),
      };`);
    assert.deepEqual(traces, { pwned: "undefined", hrefs: [], handlers: [] });
  });
});

test("a captured PDF is drawn in the web view by the renderer's worker, from byte ranges of the asset scheme", async () => {
  await withSession(async (s) => {
    await s.rendered();
    await s.invoke("mark_onboarding_completed");
    await s.invoke("mark_home_guide_seen");
    const url = `${siteUrl}/report.pdf`;
    await s.invoke("capture_url", { url, destFolder: "Inbox", summarizeNow: false });
    const note = await eventually("the capture in the Inbox", async () => {
      const notes = await s.invoke("list_notes_in_folder", { folderId: "Inbox" });
      return notes.find((n) => n.kind === "capture");
    }, 30_000);
    await s.call("POST", "/refresh", {});
    await s.rendered();
    await eventually("the frame", () => s.run("return !!document.querySelector('[data-testid=frame]');"));
    await eventually("the vault tree", async () => {
      if (await s.run("return !!document.querySelector('.vault-folder-row[data-folder-id=\"Inbox\"]');")) return true;
      await s.click("//*[@data-testid='vault-chevron']");
      return false;
    });
    await openInTree(s, note.id);
    const drawn = await eventually("the first page drawn", () =>
      s.run(`
        const viewer = document.querySelector('[data-testid=capture-pdf]');
        if (!viewer) return null;
        if (viewer.dataset.state === 'failed') return { failed: true };
        if (viewer.dataset.state !== 'ready') return null;
        const canvas = viewer.querySelector('canvas');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let dark = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && data[i] + data[i + 1] + data[i + 2] < 600) dark++;
        // A renderer that could not start its worker would have loaded it into the page.
        return { dark, position: document.querySelector('[data-testid=capture-pdf-position]').textContent, inPage: typeof globalThis.pdfjsWorker };`),
      60_000,
    );
    assert.equal(drawn.failed, undefined, "the viewer could not show the document");
    assert.equal(drawn.position, "1 of 1");
    assert.ok(drawn.dark > 1000, `ink on the canvas: ${drawn.dark}`);
    assert.equal(drawn.inPage, "undefined", "the renderer ran in the page instead of its worker");
  });
});
