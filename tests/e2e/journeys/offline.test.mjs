// A person without internet and without an account: onboarding leaves them with no cloud model,
// a download that cannot work says so on its card with a way on, a model file they already have
// is checked and used, a wrong file is refused with its reason, a dictation with nothing to run
// it is refused before it records, and a routine they save with its notification on shows its
// result when they run it.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { appSettings, eventually, journey, localSpeechModels, newRoutineWithModel, pastOnboarding, shown, sleep, startLanguageModelStandIn, walkOnboarding, writeSpeechHost } from "../desktop.mjs";

const MODELS = "data/com.vellumio.desktop/models";
// Nothing listens on the loopback's discard port: every download is refused at once.
const NO_SERVER = "http://127.0.0.1:9";

// ---- the tests' own tiny Whisper model ---------------------------------------------------------

// A whisper.cpp model with random weights (the layout the program tests' C++ writer uses: width
// 16, 2 heads, one layer each side, about 2.4 MB). It decodes real audio into meaningless text.
function tinyWhisperModel(seed = 1) {
  const chunks = [];
  const i32 = (v) => {
    const b = Buffer.alloc(4);
    b.writeInt32LE(v);
    chunks.push(b);
  };
  const f32s = (values) => {
    const b = Buffer.alloc(values.length * 4);
    values.forEach((v, i) => b.writeFloatLE(v, i * 4));
    chunks.push(b);
  };
  const half = (f) => {
    const x = new Float32Array([f]);
    const u = new Uint32Array(x.buffer)[0];
    const sign = (u >>> 16) & 0x8000;
    const exp = ((u >>> 23) & 0xff) - 127 + 15;
    if (exp <= 0) return sign;
    if (exp >= 31) return sign | 0x7c00;
    return sign | (exp << 10) | ((u & 0x7fffff) >>> 13);
  };
  let state = seed >>> 0;
  const uniform = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return (state + 0.5) / 4294967296;
  };
  const normal = () => 0.2 * Math.sqrt(-2 * Math.log(uniform())) * Math.cos(2 * Math.PI * uniform());
  const W = 16, VOCAB = 51864, AUDIO = 1500, TEXT = 448, MELS = 80, FFT = 201;
  const F32 = 0, F16 = 1;
  const tensor = (name, dims, type, fill = null) => {
    i32(dims.length);
    i32(Buffer.byteLength(name));
    i32(type);
    dims.forEach(i32);
    chunks.push(Buffer.from(name));
    const n = dims.reduce((a, b) => a * b, 1);
    const b = Buffer.alloc(n * (type === F16 ? 2 : 4));
    for (let i = 0; i < n; i++) {
      const v = fill === null ? normal() : fill;
      if (type === F16) b.writeUInt16LE(half(v), i * 2);
      else b.writeFloatLE(v, i * 4);
    }
    chunks.push(b);
  };
  const norm = (p) => {
    tensor(`${p}.weight`, [W], F32, 1);
    tensor(`${p}.bias`, [W], F32, 0);
  };
  const attention = (p) => {
    tensor(`${p}.query.weight`, [W, W], F16);
    tensor(`${p}.query.bias`, [W], F32);
    tensor(`${p}.key.weight`, [W, W], F16);
    tensor(`${p}.value.weight`, [W, W], F16);
    tensor(`${p}.value.bias`, [W], F32);
    tensor(`${p}.out.weight`, [W, W], F16);
    tensor(`${p}.out.bias`, [W], F32);
  };
  const mlp = (p) => {
    norm(`${p}.mlp_ln`);
    tensor(`${p}.mlp.0.weight`, [W, 4 * W], F16);
    tensor(`${p}.mlp.0.bias`, [4 * W], F32);
    tensor(`${p}.mlp.2.weight`, [4 * W, W], F16);
    tensor(`${p}.mlp.2.bias`, [W], F32);
  };
  const magic = Buffer.alloc(4);
  magic.writeUInt32LE(0x67676d6c);
  chunks.push(magic);
  [VOCAB, AUDIO, W, 2, 1, TEXT, W, 2, 1, MELS, 1].forEach(i32);
  i32(MELS);
  i32(FFT);
  const mel = [];
  for (let i = 0; i < MELS * FFT; i++) mel.push(Math.floor((i % FFT) / 2) === Math.floor(i / FFT) ? 1 : 0);
  f32s(mel);
  i32(256);
  for (let i = 0; i < 256; i++) {
    const tok = i === 220 ? " " : (i % 3 === 0 ? " " : "") + String.fromCharCode(97 + (i % 26));
    i32(Buffer.byteLength(tok));
    chunks.push(Buffer.from(tok));
  }
  tensor("encoder.positional_embedding", [W, AUDIO], F32);
  tensor("encoder.conv1.weight", [3, MELS, W], F16);
  tensor("encoder.conv1.bias", [1, W], F32);
  tensor("encoder.conv2.weight", [3, W, W], F16);
  tensor("encoder.conv2.bias", [1, W], F32);
  norm("encoder.ln_post");
  mlp("encoder.blocks.0");
  norm("encoder.blocks.0.attn_ln");
  attention("encoder.blocks.0.attn");
  tensor("decoder.positional_embedding", [W, TEXT], F32);
  tensor("decoder.token_embedding.weight", [W, VOCAB], F16);
  norm("decoder.ln");
  mlp("decoder.blocks.0");
  norm("decoder.blocks.0.attn_ln");
  attention("decoder.blocks.0.attn");
  norm("decoder.blocks.0.cross_attn_ln");
  attention("decoder.blocks.0.cross_attn");
  return Buffer.concat(chunks);
}

const TINY = tinyWhisperModel();
const TINY_ENTRY = {
  id: "tiny-test",
  name: "Tiny test model",
  description: "The tests' own random-weight model",
  filename: "tiny-test.bin",
  engine_type: "Whisper",
  supported_languages: ["en"],
  size_bytes: TINY.length,
  sha256: createHash("sha256").update(TINY).digest("hex"),
};

// A session whose catalogue also lists the tests' tiny model, with its size and checksum, and
// whose model server cannot be reached.
const FIXTURES = mkdtempSync(path.join(tmpdir(), "vellumio-offline-"));
const CATALOGUE = path.join(FIXTURES, "catalogue.json");
// A microphone that says a sentence, so that the dictation has speech to transcribe.
const SPEAKING = path.join(FIXTURES, "speaking");
await writeSpeechHost(SPEAKING, { microphone: "Please write down that the offline model works on this computer." });
writeFileSync(CATALOGUE, JSON.stringify([TINY_ENTRY]));
const withTinyCatalogue = (more = {}) => ({
  apiUrl: NO_SERVER,
  ...more,
  env: { VELLUMIO_TEST_MODEL_CATALOGUE: CATALOGUE, ...(more.env ?? {}) },
});

// ---- steps ------------------------------------------------------------------------------------

const card = (id) => `//*[@data-testid='model-card-${id}']`;

const text = (s, xpath) =>
  s.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.textContent ?? null;", xpath);

const pageText = (s) => s.run("return document.body.innerText;");

// What the card of `id` says went wrong, once it says something.
const failureOf = (s, id) => eventually(`the failure on the ${id} card`, () => text(s, `//*[@data-testid='model-failure-${id}']`), 30_000);

// ---- journeys -----------------------------------------------------------------------------------

journey("a signed-out first start gets no cloud model, and Home says where to choose one", async ({ s }) => {
  await walkOnboarding(s);
  assert.equal(await s.invoke("get_auth_session"), null, "someone is signed in");
  const settings = await appSettings(s);
  assert.equal(settings.post_process_provider_id ?? "", "", "a language model was chosen for the dictation role");
  assert.equal(settings.meeting_processing_provider_id ?? "", "", "a language model was chosen for meetings");
  const line = await text(s, "//*[@data-testid='home-start-meeting']//*[contains(@class,'home-tile-body')]");
  assert.match(line, /Choose a language model for summaries under Settings, Models/);
  assert.doesNotMatch(line, /All offline/);
  assert.doesNotMatch(await pageText(s), /Vellumio Cloud language model is now in use/);
});

journey("a download that cannot reach its server says so on the card that was clicked, with Retry, for this visit only", async ({ s }) => {
  await pastOnboarding(s);
  await localSpeechModels(s);
  const id = await s.run("return document.querySelector('[data-testid=local-models] [data-testid^=model-card-]').dataset.testid.slice('model-card-'.length);");
  await s.click(`${card(id)}//button[normalize-space(.)='Download']`);
  const said = await failureOf(s, id);
  assert.match(said, /^No connection to 127\.0\.0\.1\. Check that this computer is online and retry\./);
  assert.equal(said.split("127.0.0.1").length - 1, 1, `the host is named more than once: ${said}`);
  assert.match(said, /put it in .*models as /);
  // Said on its card, nowhere else on the page.
  assert.equal(await s.run("return document.querySelectorAll('[role=alert]').length;"), 1);
  await eventually("Retry on the card", () => text(s, `${card(id)}//button[normalize-space(.)='Retry']`));

  // Another visit starts afresh.
  await s.click("//*[@data-testid='sidebar-home']");
  await eventually("Home", () => shown(s, "home-view"));
  await localSpeechModels(s);
  assert.equal(await shown(s, `model-failure-${id}`), false);
  await eventually("Download again", () => text(s, `${card(id)}//button[normalize-space(.)='Download']`));
}, { session: { apiUrl: NO_SERVER } });

journey("a model file the person already has is checked, installed and used by a dictation", async ({ s }) => {
  await pastOnboarding(s);
  await localSpeechModels(s, "Dictation");
  await s.click(`${card(TINY_ENTRY.id)}//button[normalize-space(.)='Download']`);
  const said = await failureOf(s, TINY_ENTRY.id);
  // The card says where the file goes; the person puts it there and tries again.
  const folder = /put it in (.*) as tiny-test\.bin and retry/.exec(said)?.[1];
  assert.equal(folder, path.join(s.root, MODELS), said);
  const mine = path.join(s.root, "Downloads", "tiny-test.bin");
  mkdirSync(path.dirname(mine), { recursive: true });
  writeFileSync(mine, TINY);
  copyFileSync(mine, path.join(folder, "tiny-test.bin"));
  await s.click(`${card(TINY_ENTRY.id)}//button[normalize-space(.)='Retry']`);
  await s.click(await eventually("Use for Dictation", async () => {
    const use = `${card(TINY_ENTRY.id)}//button[starts-with(normalize-space(.), 'Use for')]`;
    return (await text(s, use)) ? use : null;
  }, 30_000));
  await eventually("the tiny model active for dictation", async () => (await appSettings(s)).selected_model === TINY_ENTRY.id);
  assert.equal(existsSync(path.join(folder, "tiny-test.bin.checked")), true, "the file was not checked");

  // A dictation from the mini bar's button: recorded and transcribed with the installed model.
  await s.invoke("toggle_dictation_from_minibar");
  await eventually("the recording", () => s.invoke("is_recording"));
  // The person speaks for a few seconds before pressing again: the recording's length is the
  // input here, not a wait for the program.
  await sleep(4000);
  await s.invoke("toggle_dictation_from_minibar");
  await eventually("the dictation in the history", async () => {
    const entries = await s.invoke("get_history_entries");
    return (Array.isArray(entries) ? entries : (entries?.entries ?? [])).length > 0;
  }, 60_000);
  assert.equal(await s.invoke("get_current_model"), TINY_ENTRY.id);
  assert.doesNotMatch(await pageText(s), /Failed to start recording|Model not found/);
}, {
  session: withTinyCatalogue({ audio: SPEAKING }),
  timeout: 420_000,
  todo: "open: once in the final run the program's driver session ended while the dictation model was awaited",
});

journey("a model file that does not match is refused with its reason and kept aside", async ({ s }) => {
  await pastOnboarding(s);
  const folder = path.join(s.root, MODELS);
  // The right length, other bytes: only the checksum can tell.
  const wrong = Buffer.from(TINY);
  wrong[wrong.length - 1] ^= 0xff;
  writeFileSync(path.join(folder, "tiny-test.bin"), wrong);
  await localSpeechModels(s, "Dictation");
  await s.click(`${card(TINY_ENTRY.id)}//button[normalize-space(.)='Download']`);
  const said = await failureOf(s, TINY_ENTRY.id);
  assert.match(said, /^The file tiny-test\.bin in the models folder is not Tiny test model: its SHA-256 checksum is [0-9a-f]{64} where the model's is /);
  assert.match(said, new RegExp(TINY_ENTRY.sha256));
  assert.match(said, /It was renamed tiny-test\.bin\.rejected; put the right file there and retry\./);
  assert.equal(existsSync(path.join(folder, "tiny-test.bin.rejected")), true);
  assert.equal(existsSync(path.join(folder, "tiny-test.bin")), false);
  // Never usable.
  assert.notEqual((await appSettings(s)).selected_model, TINY_ENTRY.id);

  // A file of another length: said by its length.
  writeFileSync(path.join(folder, "tiny-test.bin"), Buffer.alloc(1000));
  await s.click(`${card(TINY_ENTRY.id)}//button[normalize-space(.)='Retry']`);
  await eventually("the length said", async () => /it has 1000 bytes where the model has \d+/.test((await text(s, `//*[@data-testid='model-failure-${TINY_ENTRY.id}']`)) ?? ""), 30_000);
}, { session: withTinyCatalogue() });

journey("a dictation with no model is refused before it records, saying what to get", async ({ s }) => {
  await pastOnboarding(s);
  await s.invoke("toggle_dictation_from_minibar");
  const said = await eventually("the refusal", async () => /Failed to start recording: No speech model is downloaded for dictation\. Download .* under Settings, Models, or choose a cloud provider for dictation there\. Nothing was recorded\./.exec(await pageText(s))?.[0], 30_000);
  assert.ok(said);
  assert.equal(await s.invoke("is_recording"), false);
}, { session: { audio: true, apiUrl: NO_SERVER } });

journey("a routine saved with its notification on and run by hand shows its result", async ({ s, desktop }) => {
  const model = await startLanguageModelStandIn({ reply: "Three meetings today, none overlap." });
  try {
    await pastOnboarding(s);
    await newRoutineWithModel(s, desktop, { baseUrl: model.baseUrl, name: "Morning brief" });
    await s.type("//*[@data-testid='routine-instructions']", "Tell me about my day.");
    const notify = "//*[@data-testid='routine-editor']//label[contains(., 'Notify me')]//input[@type='checkbox']";
    assert.equal(await s.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.checked;", notify), true, "the notification is not on");
    await s.click("//*[@data-testid='routine-save']");
    await eventually("the list", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list] [data-testid=routine-row]');"), 30_000);
    await s.click("//*[@data-testid='routine-row'][.//*[normalize-space(.)='Morning brief']]//*[@data-testid='routine-row-menu']");
    await s.click("//*[@role='menuitem'][starts-with(normalize-space(.), 'Run now')]");
    await eventually("the result toast", async () => {
      const toasts = await s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.innerText).join('\\n');");
      return /Morning brief/.test(toasts) && /Three meetings today, none overlap\./.test(toasts);
    }, 90_000);
  } finally {
    await model.close?.();
  }
}, { timeout: 420_000 });
