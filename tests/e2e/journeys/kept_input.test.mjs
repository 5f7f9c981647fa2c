// What a person puts in stays put: an API key typed in Settings on a desktop whose keyring is
// locked survives a restart (and the window says where it went), a provider without a key is
// never just "Active", settings that cannot be written are said to be unsaved, and pictures put
// into pages are files of the page that show again after a restart and after the data folder is
// copied into another home.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";

import { RED_PNG, USER, chooseThroughSlashMenu, eventually, journey, newNoteFromHome, openSettings, pasteRedPicture, pastOnboarding, restartedIn, shown } from "../desktop.mjs";

const DATA = "data/com.vellumio.desktop";

// The BYOK list of the Speech-to-Text tab, for the meetings role.
async function openOwnSpeechKeys(s) {
  await openSettings(s, "Models");
  await eventually("the speech tab", () => shown(s, "speech-tab"), 30_000);
  await s.click("//*[@data-testid='speech-tab']//button[@role='tab'][normalize-space(.)='BYOK']");
  await eventually("the own-key cards", () => shown(s, "byok-models"));
}

const status = (s, id) => s.run("return document.querySelector(`[data-testid=byok-status-${arguments[0]}]`)?.textContent ?? '';", id);
const toasts = (s) => s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent).join('\\n');");

// Times, inside the page, how long a change takes from the person's action (a key or a click on
// the element `start.selector` names, whose text is `start.text` where given) to the first state
// of the page that shows it (`done`: an element whose text includes, or equals, a text). Timed
// where it happens, so that a busy machine's slow driver round trips are not counted as the
// program's wait. Returns a function that waits for both moments and gives the milliseconds
// between them.
async function timeInPage(s, name, start, done) {
  await s.run(
    `const [name, start, done] = arguments;
     const times = (window.__journeyTimes ??= {});
     times[name] = {};
     const shows = () => {
       const e = document.querySelector(done.selector);
       const text = (e?.textContent ?? "").trim();
       return done.exact ? text === done.text : text.includes(done.text);
     };
     const began = (event) => {
       const on = event.target.closest?.(start.selector);
       if (times[name].start !== undefined || !on) return;
       if (start.key && event.key !== start.key) return;
       if (start.text && on.textContent.trim() !== start.text) return;
       times[name].start = performance.now();
       if (shows()) times[name].done = times[name].start;
       else {
         const seen = new MutationObserver(() => {
           if (!shows()) return;
           times[name].done = performance.now();
           seen.disconnect();
         });
         seen.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
       }
     };
     document.addEventListener(start.type, began, { capture: true });`,
    name,
    start,
    done,
  );
  return async (what, ceiling = 30_000) => {
    const t = await eventually(what, async () => {
      const r = await s.run("return window.__journeyTimes?.[arguments[0]] ?? null;", name);
      return r && r.start !== undefined && r.done !== undefined ? r : null;
    }, ceiling);
    return t.done - t.start;
  };
}

// Each picture's failed load as the page sees it, with when (a listener of the capture phase:
// an image's error event does not bubble).
const listenForPictureErrors = (s) =>
  s.run(
    "if (!window.__pictureErrors) { window.__pictureErrors = []; document.addEventListener('error', (e) => { if (e.target instanceof HTMLImageElement) window.__pictureErrors.push({ at: Math.round(performance.now()), src: e.target.getAttribute('src'), connected: e.target.isConnected }); }, true); new MutationObserver((records) => { for (const r of records) for (const [how, nodes] of [['added', r.addedNodes], ['removed', r.removedNodes]]) for (const n of nodes) for (const i of n instanceof Element ? (n.matches('img') ? [n] : n.querySelectorAll('img')) : []) window.__pictureErrors.push({ at: Math.round(performance.now()), [how]: i.getAttribute('src')?.slice(-40), complete: i.complete }); }).observe(document.body, { childList: true, subtree: true }); } return true;",
  );

journey("an API key typed with the keyring locked survives a restart, and no change waits on the keyring", async ({ s, desktop }) => {
  const ring = await desktop.keyringState();
  assert.equal(ring.locked, true, "the desktop's login keyring is locked");
  await pastOnboarding(s);
  await openOwnSpeechKeys(s);
  assert.equal(await status(s, "openai_stt"), "Needs key");

  const secret = "sk-test-Kept-4b7e21";
  const card = "//*[@data-testid='byok-card-openai_stt']";
  await s.click(`${card}//button[normalize-space(.)='OpenAI']`);
  // The card also has the speech server's address; the key goes into its own (hidden) field.
  await desktop.clickElement(s, `${card}//input[@type='password']`);
  await desktop.type(secret);
  const keyApplied = await timeInPage(
    s,
    "key",
    { type: "keydown", key: "Enter", selector: "[data-testid=byok-card-openai_stt] input[type=password]" },
    { selector: "[data-testid=byok-card-openai_stt] .settings-model-name", text: "key set" },
  );
  await desktop.key("Return");
  const keyMs = await keyApplied("'key set' on the card");
  // Not a speed goal (the window benchmark measures speed): a change that waited on the keyring
  // would wait out a D-Bus call or an unanswered prompt, tens of seconds; a busy machine takes
  // a second or two for the round trip.
  console.log(`# [journey] the key's change applied in ${Math.round(keyMs)} ms`);
  assert.ok(keyMs < 10_000, `the key's change took ${Math.round(keyMs)} ms to apply`);

  // The keyring cannot take it: the key goes to the owner-only secrets file, and the window says so.
  const secrets = path.join(s.root, DATA, "settings_secrets.json");
  const said = await eventually("the notice of where the key went", async () => {
    const text = await toasts(s);
    return text.includes("only you can read") ? text : null;
  }, 30_000);
  assert.match(said, /settings_secrets\.json/);
  assert.ok(existsSync(secrets));
  assert.equal(statSync(secrets).mode & 0o777, 0o600);
  assert.equal(JSON.parse(readFileSync(secrets, "utf8"))["meeting_stt_api_keys/openai_stt"], secret);

  // Later changes apply at once: the keyring is not asked again.
  const used = await timeInPage(
    s,
    "use",
    { type: "click", selector: "[data-testid=byok-card-openai_stt] button", text: "Use for Meetings" },
    { selector: "[data-testid=byok-status-openai_stt]", text: "Active", exact: true },
  );
  await s.click(`${card}//button[normalize-space(.)='Use for Meetings']`);
  const useMs = await used("the provider in use");
  console.log(`# [journey] "Use for Meetings" applied in ${Math.round(useMs)} ms`);
  assert.ok(useMs < 10_000, `"Use for Meetings" took ${Math.round(useMs)} ms to apply`);
  const store = path.join(s.root, DATA, "settings_store.json");
  await eventually("the change in the settings file", () => existsSync(store) && /"meeting_stt_provider_id": "openai_stt"/.test(readFileSync(store, "utf8")), 10_000);
  assert.ok(!readFileSync(store, "utf8").includes(secret), "the key is not in the settings file");

  // After a restart the key is read where it went.
  const again = await restartedIn(desktop, s);
  try {
    await again.rendered();
    await eventually("Home", () => shown(again, "home-view"), 30_000);
    await openOwnSpeechKeys(again);
    await eventually("the key still set", () => again.run("return document.querySelector('[data-testid=byok-card-openai_stt]').textContent.includes('key set');"));
    assert.equal(await status(again, "openai_stt"), "Active");
    const shownText = await again.run("return document.body.innerText + [...document.querySelectorAll('input')].map((i) => i.value).join('');");
    assert.ok(!shownText.includes(secret), "the key is never shown again");
  } finally {
    await again.stop();
  }
});

journey("a provider without its key says so instead of Active", async ({ s }) => {
  await pastOnboarding(s);
  await openOwnSpeechKeys(s);
  const card = "//*[@data-testid='byok-card-groq']";
  await s.click(`${card}//button[normalize-space(.)='Groq']`);
  await s.click(`${card}//button[normalize-space(.)='Use for Meetings']`);
  await eventually("Groq as the meetings provider", () => s.run("return !!document.evaluate(\"//*[@data-testid='byok-card-groq']//button[normalize-space(.)='Active for Meetings']\", document, null, 9, null).singleNodeValue;"));
  assert.equal(await status(s, "groq"), "Needs key");
});

journey("a settings file that cannot be written is said in the window, once", async ({ s }) => {
  await pastOnboarding(s);
  const store = path.join(s.root, DATA, "settings_store.json");
  await eventually("the settings file", () => existsSync(store), 30_000);
  // Something in the file's place that no write can replace (the program runs as its owner, so
  // taking the rights away would not stop it). A write landing in between puts the file back:
  // then it is taken away again.
  await eventually("a folder in the settings file's place", () => {
    rmSync(store, { recursive: true, force: true });
    mkdirSync(path.join(store, "in-the-way"), { recursive: true });
    return true;
  });
  // Every toast the window shows from here on, in order.
  await s.run(`window.__toastsSeen = [];
    const seen = new Set();
    new MutationObserver(() => {
      for (const t of document.querySelectorAll("[data-sonner-toast]")) {
        if (seen.has(t)) continue;
        seen.add(t);
        window.__toastsSeen.push(t.textContent);
      }
    }).observe(document.body, { subtree: true, childList: true });`);
  const failedWrites = () => (s.log().match(/\[settings\] could not write /g) ?? []).length;
  const saidUnsaved = async () => (await s.run("return window.__toastsSeen;")).filter((t) => t.includes("Settings could not be saved"));

  await openOwnSpeechKeys(s);
  const groq = "//*[@data-testid='byok-card-groq']";
  await s.click(`${groq}//button[normalize-space(.)='Groq']`);
  await s.click(`${groq}//button[normalize-space(.)='Use for Meetings']`);
  const said = await eventually("the window saying the settings are not saved", async () => (await saidUnsaved())[0] ?? null, 30_000);
  assert.ok(said.includes(store), said);
  assert.match(said, /will be lost when Vellumio closes/);
  // The change itself applied: the window shows it.
  await eventually("Groq in use", () => s.run("return !!document.evaluate(\"//*[@data-testid='byok-card-groq']//button[normalize-space(.)='Active for Meetings']\", document, null, 9, null).singleNodeValue;"));

  // A second change that cannot be written either is not said again.
  const before = failedWrites();
  const deepgram = "//*[@data-testid='byok-card-deepgram']";
  await s.click(`${deepgram}//button[normalize-space(.)='Deepgram']`);
  await s.click(`${deepgram}//button[normalize-space(.)='Use for Meetings']`);
  await eventually("the second write tried", () => failedWrites() > before, 30_000);
  assert.equal((await saidUnsaved()).length, 1, "the unsaved settings are said once");
});

// Every image the page's editor shows, with whether it loaded.
const images = (s) =>
  s.run("return [...document.querySelectorAll('[data-testid=rich-editor] img')].map((i) => ({ src: i.getAttribute('src'), loaded: i.complete && i.naturalWidth > 0, complete: i.complete, width: i.naturalWidth }));");

// A picture of the page shown from the home `s` runs in; until then it says what the editors show
// (a wait that runs out names it).
async function shownFromHome(s) {
  const seen = await images(s);
  if (seen.some((i) => i.loaded && i.src.includes(encodeURIComponent(s.root)))) return true;
  const text = await s.run("return [...document.querySelectorAll('[data-testid=rich-editor]')].map((e) => e.innerText.slice(0, 200));");
  // Each picture's file as the home has it, and as the page gets it.
  const files = await Promise.all(
    seen.map(async (i) => {
      const file = /^[a-z]+:\/\/[^/]+\/([^?#]*)/.exec(i.src ?? "")?.[1];
      const local = file ? decodeURIComponent(file) : null;
      const onDisk = local && existsSync(local) ? `${statSync(local).size} bytes` : "missing";
      const fetched = await s
        .runAsync("const done = arguments[arguments.length - 1]; fetch(arguments[0]).then(async (r) => done(`${r.status} ${(await r.arrayBuffer()).byteLength} bytes`), (e) => done(String(e)));", i.src)
        .catch((error) => error.message);
      return `${local}: on disk ${onDisk}, fetched ${fetched}`;
    }),
  );
  // When the page saw each picture fail, and what the program answered for its files.
  const failures = await s.run(
    "return { errors: window.__pictureErrors ?? 'not listened', now: performance.now(), timing: [...document.querySelectorAll('[data-testid=rich-editor] img')].map((i) => performance.getEntriesByName(i.src).map((e) => ({ start: Math.round(e.startTime), took: Math.round(e.duration), status: e.responseStatus, size: e.encodedBodySize }))) };",
  );
  const answered = s.log().split("\n").filter((l) => /\[shell\].*(answered|refused|stream)/.test(l)).slice(-30);
  throw new Error(`the editors show the pictures ${JSON.stringify(seen)} (${files.join("; ")}), failed ${JSON.stringify(failures)}, the program's answers ${JSON.stringify(answered)} and the text ${JSON.stringify(text)}`);
}

function markdownWith(dir, needle) {
  for (const e of readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!e.isFile() || !e.name.endsWith(".md")) continue;
    const file = path.join(e.parentPath ?? e.path, e.name);
    const text = readFileSync(file, "utf8");
    if (text.includes(needle)) return { file, text };
  }
  return null;
}

journey("a picture pasted into a note is a file of the page, shown after a restart in another home", async ({ s, desktop, artifacts }) => {
  await pastOnboarding(s);
  await newNoteFromHome(s, desktop, "Whiteboard");
  await desktop.clickElement(s, "//*[@data-testid='rich-editor']");
  await desktop.type("Board photo: ");
  await pasteRedPicture(desktop, artifacts);
  const vault = path.join(s.root, USER, "vault");
  const saved = await eventually("the note saved with a relative picture link", () => {
    const found = markdownWith(vault, "Board photo");
    return found && /!\[[^\]]*\]\(\.\/[^)]+\.png\)/.test(found.text) ? found : null;
  }, 30_000);
  assert.ok(!saved.text.includes("blob:"), saved.text);
  assert.ok(!saved.text.includes("asset://"), saved.text);
  const link = /!\[[^\]]*\]\(\.\/([^)]+)\)/.exec(saved.text)[1];
  assert.ok(existsSync(path.join(path.dirname(saved.file), link)), "the picture is a file beside the page");
  await eventually("the picture shown", async () => (await images(s)).some((i) => i.loaded));

  // The data folder carried into another home, and the program started there.
  const moved = await restartedIn(desktop, s);
  try {
    await moved.rendered();
    await eventually("Home", () => shown(moved, "home-view"), 30_000);
    const folder = path.basename(path.dirname(saved.file));
    await moved.click(`//*[@role='treeitem'][@data-folder-id=${JSON.stringify(folder)}]`);
    await moved.click("//button[@role='tab'][starts-with(normalize-space(.), 'Files')]");
    await moved.click("(//*[contains(text(), 'Whiteboard')])[last()]");
    await eventually("the page again", () => shown(moved, "note-page"), 30_000);
    await eventually("the picture shown from the new home", () => shownFromHome(moved), 30_000);
  } finally {
    await moved.stop();
  }
});

journey("pictures chosen on a note page and on a folder page are files of the page, shown in another home", async ({ s, desktop, artifacts }) => {
  await pastOnboarding(s);
  await listenForPictureErrors(s);
  mkdirSync(artifacts, { recursive: true });
  const shot = path.join(artifacts, "plan.png");
  writeFileSync(shot, RED_PNG);
  const vault = path.join(s.root, USER, "vault");

  await newNoteFromHome(s, desktop, "Site plan");
  await chooseThroughSlashMenu(s, desktop, "//*[@data-testid='note-page']//*[@data-testid='rich-editor']", shot);
  const note = await eventually("the note saved with its picture", () => {
    const found = markdownWith(vault, "Site plan");
    return found && /!\[[^\]]*\]\(\.\/plan[^)]*\.png\)/.test(found.text) ? found : null;
  }, 30_000);
  const folder = path.basename(path.dirname(note.file));
  await eventually("the note's picture shown", () => shownFromHome(s), 30_000);

  await s.click(`//*[@role='treeitem'][@data-folder-id=${JSON.stringify(folder)}]`);
  await eventually("the folder page", () => shown(s, "folder-body"), 30_000);
  await chooseThroughSlashMenu(s, desktop, "//*[@data-testid='folder-body']//*[@data-testid='rich-editor']", shot);
  const index = path.join(vault, "folders", folder, "index.md");
  await eventually("the folder page saved with a relative picture", () => {
    const text = existsSync(index) ? readFileSync(index, "utf8") : "";
    return /!\[[^\]]*\]\(\.\/plan[^)]*\.png\)/.test(text) && !text.includes("asset://");
  }, 30_000);
  await eventually("the folder page's picture shown", () => shownFromHome(s), 30_000);

  const moved = await restartedIn(desktop, s);
  try {
    await moved.rendered();
    await eventually("Home", () => shown(moved, "home-view"), 30_000);
    await listenForPictureErrors(moved);
    const fromNewHome = () => shownFromHome(moved);
    await moved.click(`//*[@role='treeitem'][@data-folder-id=${JSON.stringify(folder)}]`);
    await moved.click("//button[@role='tab'][starts-with(normalize-space(.), 'Files')]");
    await moved.click("(//*[contains(text(), 'Site plan')])[last()]");
    await eventually("the note page", () => shown(moved, "note-page"), 30_000);
    await eventually("the note's picture from the new home", fromNewHome, 30_000);
    await moved.click(`//*[@role='treeitem'][@data-folder-id=${JSON.stringify(folder)}]`);
    await eventually("the folder page", () => shown(moved, "folder-body"), 30_000);
    await eventually("the folder page's picture from the new home", fromNewHome, 30_000);
  } finally {
    await moved.stop();
  }
});

journey("a meeting started with a provider that has no key warns before it records", async ({ s }) => {
  await pastOnboarding(s);
  await openOwnSpeechKeys(s);
  const card = "//*[@data-testid='byok-card-groq']";
  await s.click(`${card}//button[normalize-space(.)='Groq']`);
  await s.click(`${card}//button[normalize-space(.)='Use for Meetings']`);
  await eventually("Groq as the meetings provider", async () => (await s.invoke("get_app_settings")).meeting_stt_provider_id === "groq");
  await s.click("//*[@data-testid='sidebar-home']");
  await eventually("Home", () => shown(s, "home-view"), 30_000);
  await s.click("//*[@data-testid='home-start-meeting']");
  // The first recording asks for the consent notice to be read.
  await s.click("//label[contains(., 'I understand')]//input");
  await s.click("//button[normalize-space(.)='Continue']");
  await eventually("the meeting picker", () => shown(s, "meeting-picker"), 30_000);
  await s.click("//*[@data-testid='picker-start']");
  const said = await eventually("the warning", async () => {
    const text = await toasts(s);
    return text.includes("Groq has no API key") ? text : null;
  }, 30_000);
  assert.match(said, /Settings → Models → Speech-to-Text/);
}, { session: { audio: true } });
