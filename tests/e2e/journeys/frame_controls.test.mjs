// Controls of the main window's frame that hand their work to something that can refuse it, and
// the person told when it does: on a desktop with no browser for web links (as minimal installs
// have not) a meeting about to begin recorded with "Record now" still records and the window says
// its call's link could not be opened, with the link to copy, and so does a page's link opened
// from its link editor; a chat of Vella's list renamed after it was removed from the vault behind
// the window's back says it kept its old name, and why; and the sidebar hidden from a top bar
// comes back by the same button, pressed with the pointer.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";

import { USER, acceptRecordingNotice, eventually, journey, pastOnboarding, shown } from "../desktop.mjs";

const SCHEMES = ["x-scheme-handler/http", "x-scheme-handler/https"];

// Every program the machine registers for web links, taken away in the home's own list, with
// the journeys' own address recorder: the desktop then has nothing that opens a link.
function noBrowser(root) {
  const handlers = new Set(["vellumio-e2e-opener.desktop"]);
  for (const dir of (process.env.XDG_DATA_DIRS || "/usr/local/share:/usr/share").split(":")) {
    const cache = path.join(dir, "applications", "mimeinfo.cache");
    if (!existsSync(cache)) continue;
    for (const line of readFileSync(cache, "utf8").split("\n")) {
      const [type, apps] = line.split("=");
      if (SCHEMES.includes(type) && apps) for (const app of apps.split(";")) if (app) handlers.add(app);
    }
  }
  rmSync(path.join(root, "data/applications/vellumio-e2e-opener.desktop"), { force: true });
  const removed = SCHEMES.map((type) => `${type}=${[...handlers].join(";")};`).join("\n");
  writeFileSync(path.join(root, "config/mimeapps.list"), `[Removed Associations]\n${removed}\n`);
}

const toasts = (s) => s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.innerText).join(' || ');");

// The notice of a link the desktop could not open: its reason, what to do, and the link itself.
async function linkNoticeSaid(s, link) {
  const notice = await eventually("what the window says of the link", async () => {
    const text = await toasts(s);
    return /link couldn't be opened/.test(text) ? text : null;
  }, 30_000);
  assert.match(notice, /The link couldn't be opened \(.+\)\. Make a web browser your desktop's default for links, or copy the link into one\./);
  assert.ok(notice.includes(link), notice);
}

journey(
  "Record now on a meeting's notice, with no browser on the desktop, records and says the call's link could not be opened, with the link to copy",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    const link = "https://meet.example.org/harbour-weekly?pwd=7731";
    await s.invoke("plugin:event|emit", {
      event: "calendar://meeting-starting",
      payload: { title: "Harbour weekly", source: "google", seconds_until_start: 30, conferencing_url: link, folder: null, title_suggestion: null, provider_event_id: "prov-hw" },
    });
    await eventually("the meeting's notice", () => shown(s, "meeting-start-card"), 30_000);
    try {
      await desktop.clickElement(s, "//*[@data-testid='meeting-start-card']//button[normalize-space(.)='Record now']");
      await acceptRecordingNotice(s, desktop);
      await eventually("the meeting recording", () => s.invoke("get_active_meeting_recording"), 60_000);
      await linkNoticeSaid(s, link);
      // The recording's own notices stack over it; the pointer on the stack spreads it out.
      const linkToast = "//*[@data-sonner-toast][contains(., \"link couldn't be opened\")]";
      await desktop.clickElement(s, linkToast);
      // Spread out and at rest: the notices slide apart, and a button is pressed where it has
      // come to rest (the same place at two looks in a row).
      let last = null;
      await eventually("the notices spread out", async () => {
        const at = await s.run(
          "const spread = [...document.querySelectorAll('[data-sonner-toast]')].every((t) => t.dataset.expanded === 'true'); const b = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue; if (!spread || !b) return null; const r = b.getBoundingClientRect(); return [r.x, r.y].map(Math.round).join(',');",
          `${linkToast}//button[normalize-space(.)='Copy link']`,
        );
        const still = at !== null && at === last;
        last = at;
        return still;
      }, 30_000);
      await desktop.clickElement(s, `${linkToast}//button[normalize-space(.)='Copy link']`);
      await eventually("the link on the clipboard", async () => (await desktop.clipboard()) === link, 30_000);
    } finally {
      await s.invoke("stop_meeting_recording", {}).catch(() => {});
    }
  },
  { session: { audio: true, furnish: noBrowser } },
);

journey(
  "a chat of Vella's list renamed after another program removed it from the vault says it kept its old name, and why",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    // A conversation as the program keeps it: its title line, a question and the answer.
    const chats = path.join(s.root, USER, "vault/chats/knowledge");
    mkdirSync(chats, { recursive: true });
    const file = path.join(chats, "conv-harbour.jsonl");
    const at = new Date(Date.now() - 3_600_000).toISOString();
    const lines = [
      { id: "conv-harbour", role: "meta", content: "Harbour plan", created_at: at },
      { id: "m-1", role: "user", content: "What did we decide about the pier?", created_at: at },
      { id: "m-2", role: "assistant", content: "To survey the north wall first.", created_at: at },
    ];
    writeFileSync(file, lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
    await s.click("//*[@data-testid='sidebar-knowledge']");
    const row = "//*[@data-testid='conversation'][@data-id='conv-harbour']";
    await eventually("the chat in Vella's list", () => s.run("return !!document.querySelector('[data-testid=conversation][data-id=conv-harbour]');"), 30_000);

    // Opened: the pointer rests on its row, which shows the row's own buttons.
    await desktop.clickElement(s, `${row}//button[contains(@class,'kn-row-title')]`);
    await eventually("the chat open", () => s.run("return /survey the north wall/.test(document.querySelector('[data-testid=turns]')?.innerText ?? '');"), 30_000);
    // Removed as a file manager, or a sync from another computer, removes it.
    rmSync(file);
    await desktop.clickElement(s, `${row}//button[normalize-space(.)='Rename']`);
    await eventually("the name field", () => s.run("return document.activeElement?.closest('.kn-row-editing') != null;"), 30_000);
    await desktop.key("ctrl+a");
    await desktop.type("Pier survey");
    await desktop.key("Return");
    const notice = await eventually("what the window says of the rename", async () => {
      const text = await toasts(s);
      return /couldn't be renamed/.test(text) ? text : null;
    }, 30_000);
    assert.match(notice, /The chat couldn't be renamed to “Pier survey” \(.*does not exist.*\) and keeps its old name\./);
    assert.equal(await s.run("return document.querySelector('[data-testid=conversation][data-id=conv-harbour] .kn-row-title')?.textContent;"), "Harbour plan");
    assert.equal(existsSync(file), false, "the rename wrote no new chat");
  },
);

journey("the sidebar hidden from Home's top bar comes back by its Show sidebar button, pressed with the pointer", async ({ s, desktop }) => {
  await pastOnboarding(s);
  // Where the main region begins, once the frame is open or closed: the sidebar's column slides
  // over 0.26 s, the top bar with it, and a button is pressed where it has come to rest.
  const column = (collapsed) =>
    s.run(
      "const f = document.querySelector('[data-testid=frame]'); return !!f && f.classList.contains('frame-collapsed') === arguments[0] ? Math.round(document.querySelector('.frame-main').getBoundingClientRect().left) : null;",
      collapsed,
    );
  await desktop.clickElement(s, "//*[@data-testid='home-view']//button[@aria-label='Hide sidebar']");
  await eventually("the sidebar hidden", async () => (await column(true)) === 0, 30_000);
  // What lies under the pointer at the button's middle is the button, nothing over it.
  const show = "//*[@data-testid='home-view']//button[@aria-label='Show sidebar']";
  const onTop = await eventually("the Show sidebar button", () =>
    s.run("const b = document.querySelector('[data-testid=home-view] [aria-label=\"Show sidebar\"]'); if (!b) return null; const r = b.getBoundingClientRect(); const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return b.contains(e) ? 'the button' : e?.className || e?.tagName || 'nothing';"), 30_000);
  assert.equal(onTop, "the button");
  await desktop.clickElement(s, show);
  await eventually("the sidebar back", async () => (await column(false)) === 280, 30_000);
  // And it works: a row of it opens its section.
  await desktop.clickElement(s, "//*[@data-testid='sidebar-people']");
  await eventually("People", () => s.run("return document.querySelector('[data-testid=sidebar-people]')?.getAttribute('aria-current') === 'page';"), 30_000);
});

journey(
  "a page's link opened from its link editor, with no browser on the desktop, says it could not be opened, with the link to copy",
  async ({ s, desktop }) => {
    await pastOnboarding(s);
    await desktop.clickElement(s, "//*[@data-testid='folder-tree']//*[@data-folder-id='Inbox']");
    await eventually("Inbox's page", () => s.run("return document.querySelector('[data-testid=folder-page]')?.dataset.folderId === 'Inbox' && !!document.querySelector('[data-testid=folder-page] .ProseMirror');"), 30_000);
    await desktop.clickElement(s, "//*[@data-testid='folder-page']//*[contains(@class,'ProseMirror')]");
    await eventually("the page's focus", () => s.run("return document.activeElement?.classList.contains('ProseMirror') === true;"), 30_000);
    await desktop.key("ctrl+e");
    await eventually("the link editor's field", () => s.run("return document.activeElement?.classList.contains('link-editor-input') === true;"), 30_000);
    const link = "https://harbour.example.org/survey";
    await desktop.type(link);
    await desktop.clickElement(s, "//*[@data-testid='link-editor']//button[normalize-space(.)='Open in new tab']");
    await linkNoticeSaid(s, link);
  },
  { session: { furnish: noBrowser } },
);
