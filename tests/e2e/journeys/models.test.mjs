// The local speech models of Settings, Models as a person meets them: a model file they put
// where a failed download told them to is taken when they retry, an archive model that arrives
// damaged can be downloaded again, a deleted dictation model no longer shows as in use, a
// dictation whose model is missing says where to get it, where its card offers the download,
// a download resumed at the program's start tells its end on its card, and a model whose file
// is damaged or cut short says what to do when it is chosen.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after } from "node:test";
import zlib from "node:zlib";

import { appSettings, eventually, journey, localSpeechModels, openSettings, pastOnboarding, restartedIn, shown, sleep, startCloudStandIn, startStandIn, writeSpeechHost } from "../desktop.mjs";

const MODELS = "data/com.vellumio.desktop/models";
// Nothing listens on the loopback's discard port: every download is refused at once.
const NO_SERVER = "http://127.0.0.1:9";

// A microphone that says a sentence, so that the dictation has speech to transcribe.
const SPEAKING = mkdtempSync(path.join(tmpdir(), "vellumio-models-"));
await writeSpeechHost(SPEAKING, { microphone: "Please write down that the model file went missing." });
const withSmallModel = (root) => {
  mkdirSync(path.join(root, MODELS), { recursive: true });
  writeFileSync(path.join(root, MODELS, "ggml-small.bin"), Buffer.from("a Whisper model the person already had"));
};
const pageText = (s) => s.run("return document.body.innerText;");

const card = (id) => `//*[@data-testid='model-card-${id}']`;
const button = (id, label) => `${card(id)}//button[normalize-space(.)=${JSON.stringify(label)}]`;
const tab = (label) => `//*[@data-testid='speech-tab']//button[@role='tab'][normalize-space(.)=${JSON.stringify(label)}]`;

const text = (s, xpath) =>
  s.run("return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.textContent ?? null;", xpath);

const stateOf = (s, id) => s.run("return document.querySelector(`[data-testid=\"model-card-${arguments[0]}\"]`)?.dataset.state ?? null;", id);

// What the card of `id` says went wrong, once it says something.
const failureOf = (s, id) => eventually(`the failure on the ${id} card`, () => text(s, `//*[@data-testid='model-failure-${id}']`), 30_000);

// Waits until the card of `id` offers "Use for <role>" and "Delete": the model is in place.
const installed = (s, id, role) =>
  eventually(`${id} offered for ${role}`, async () => (await text(s, button(id, `Use for ${role}`))) !== null && (await text(s, button(id, "Delete"))) !== null, 60_000);

// A ustar archive of `entries` ({ name, data }; no data: a folder), gzip-compressed.
function tarGz(entries) {
  const blocks = [];
  for (const { name, data } of entries) {
    const header = Buffer.alloc(512);
    const size = data ? data.length : 0;
    header.write(name, 0, 100);
    header.write(data ? "0000644\0" : "0000755\0", 100);
    header.write("0000000\0", 108);
    header.write("0000000\0", 116);
    header.write(`${size.toString(8).padStart(11, "0")}\0`, 124);
    header.write("00000000000\0", 136);
    header.write("        ", 148);
    header.write(data ? "0" : "5", 156);
    header.write("ustar\0", 257);
    header.write("00", 263);
    const sum = header.reduce((a, b) => a + b, 0);
    header.write(`${sum.toString(8).padStart(6, "0")}\0 `, 148);
    blocks.push(header);
    if (data) blocks.push(data, Buffer.alloc((512 - (size % 512)) % 512));
  }
  blocks.push(Buffer.alloc(1024));
  return zlib.gzipSync(Buffer.concat(blocks));
}

// Bytes that do not compress, so that a damaged stretch of the archive lies inside its data.
function noise(length, seed = 7) {
  const out = Buffer.alloc(length);
  let state = seed >>> 0;
  for (let i = 0; i < length; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    out[i] = state >>> 24;
  }
  return out;
}

// A model server that answers as a file server does: the whole file, a range of it from a
// byte on ("bytes=N-"), or 416 with the file's length for a range past its end.
const fileAnswer = (bytes, request, response) => {
  const range = /^bytes=(\d+)-$/.exec(request.headers.range ?? "");
  if (!range) {
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
    response.end(bytes);
    return;
  }
  const from = Number(range[1]);
  if (from >= bytes.length) {
    response.writeHead(416, { "Content-Range": `bytes */${bytes.length}` });
    response.end();
    return;
  }
  response.writeHead(206, { "Content-Range": `bytes ${from}-${bytes.length - 1}/${bytes.length}`, "Content-Length": bytes.length - from });
  response.end(bytes.subarray(from));
};

journey("a model file put where the failed download said is taken when the person retries", async ({ s }) => {
  await pastOnboarding(s);
  await localSpeechModels(s, "Dictation");
  await s.click(button("small", "Download"));
  const said = await failureOf(s, "small");
  const [, folder, name] = /put it in (.*) as (\S+) and retry/.exec(said) ?? [];
  assert.equal(folder, path.join(s.root, MODELS), said);
  assert.equal(name, "ggml-small.bin", said);
  // The file they have, copied where the card said.
  writeFileSync(path.join(folder, name), Buffer.from("a Whisper model the person already had"));
  await s.click(button("small", "Retry"));
  await installed(s, "small", "Dictation");
  assert.equal(await stateOf(s, "small"), "downloaded");
  assert.equal(await shown(s, "model-progress-small"), false, "the card still shows a download running");
  assert.equal(await shown(s, "model-failure-small"), false);
}, { session: { apiUrl: NO_SERVER } });

// The archive the model server holds, and the same length as it arrived damaged on the way.
const MOONSHINE = "moonshine-tiny-streaming-en";
const GOOD_ARCHIVE = tarGz([{ name: `${MOONSHINE}/` }, { name: `${MOONSHINE}/encoder_model.ort`, data: noise(200_000) }]);
const HALF = Math.floor(GOOD_ARCHIVE.length / 2);
const DAMAGED_ARCHIVE = Buffer.concat([GOOD_ARCHIVE.subarray(0, HALF), Buffer.alloc(GOOD_ARCHIVE.length - HALF)]);

// Its first answer is the damaged one.
let archiveAnswers = 0;
const ARCHIVE_SERVER = await startCloudStandIn({
  [`/models/${MOONSHINE}.tar.gz`]: (request, body, response) => fileAnswer(archiveAnswers++ === 0 ? DAMAGED_ARCHIVE : GOOD_ARCHIVE, request, response),
});
after(() => ARCHIVE_SERVER.close());

journey("an archive model that arrives damaged says so, and the retry downloads it again", async ({ s }) => {
  await pastOnboarding(s);
  await localSpeechModels(s, "Dictation");
  await s.click(button(MOONSHINE, "Download"));
  const said = await failureOf(s, MOONSHINE);
  assert.match(said, /^Failed to extract archive: .+\. The downloaded archive was damaged and has been deleted; retry to download it again$/);
  assert.equal(existsSync(path.join(s.root, MODELS, `${MOONSHINE}.partial`)), false, "the damaged archive was kept");
  await s.click(button(MOONSHINE, "Retry"));
  await installed(s, MOONSHINE, "Dictation");
  assert.equal(await shown(s, `model-failure-${MOONSHINE}`), false);
}, { session: { apiUrl: ARCHIVE_SERVER.url } });

journey("a dictation model deleted from the meetings list no longer shows as the dictation model", async ({ s }) => {
  await pastOnboarding(s);
  // The model file in place at the start: the program chose it for dictation and meetings.
  assert.equal((await appSettings(s)).selected_model, "small");
  // Meetings go to the cloud; the local list for meetings then offers the model's Delete.
  await openSettings(s, "Models");
  await eventually("the speech tab", () => shown(s, "speech-tab"));
  await s.click(tab("Meetings"));
  await s.click(tab("Vellumio Cloud"));
  await s.click("(//*[@data-testid='cloud-models']//button[normalize-space(.)='Use for Meetings'])[1]");
  await eventually("meetings on the cloud", async () => (await appSettings(s)).meeting_stt_provider_id === "vellumio_cloud");
  await s.click(tab("Local"));
  await s.click(button("small", "Delete"));
  const dialog = "//*[@role='dialog']";
  await eventually("the delete dialog", async () => /is your active model/.test((await text(s, dialog)) ?? ""));
  await s.click(`${dialog}//button[contains(@class,'danger')]`);
  await eventually("the model deleted", async () => (await text(s, button("small", "Download"))) !== null);
  assert.equal((await appSettings(s)).selected_model, "");

  await s.click(tab("Dictation"));
  await s.click(tab("Local"));
  await eventually("Whisper Small offered for download", async () => (await text(s, button("small", "Download"))) !== null, 30_000);
  assert.equal(await stateOf(s, "small"), "available");
  const inUse = await text(s, "//*[@data-testid='in-use-dictation']");
  assert.doesNotMatch(inUse ?? "", /Whisper Small/, `the dictation model is still said to be in use: ${inUse}`);
}, {
  session: {
    apiUrl: NO_SERVER,
    furnish: withSmallModel,
  },
});

journey("a dictation whose model file was removed while the program ran says where to get it again, and its card offers the download", async ({ s }) => {
  await pastOnboarding(s);
  assert.equal((await appSettings(s)).selected_model, "small");
  // Removed by hand to free room, with the program running.
  rmSync(path.join(s.root, MODELS, "ggml-small.bin"));
  await s.invoke("toggle_dictation_from_minibar");
  await eventually("the recording", () => s.invoke("is_recording"));
  // The person speaks for a few seconds before pressing again: the recording's length is the
  // input here, not a wait for the program.
  await sleep(4000);
  await s.invoke("toggle_dictation_from_minibar");
  const said = await eventually("the transcription's failure", async () => /Transcription failed[^\n]*/.exec(await pageText(s))?.[0], 60_000);
  assert.match(said, /The model Whisper Small is (no longer in the models folder|not downloaded)\. Download it( again)? under Settings, Models, or choose another model there\./);
  // The recording is kept in the history to transcribe again.
  await eventually("the dictation in the history", async () => {
    const entries = await s.invoke("get_history_entries");
    return (Array.isArray(entries) ? entries : (entries?.entries ?? [])).length > 0;
  });

  // Where the message sends them: the model is still the dictation model, and offers its download.
  await localSpeechModels(s, "Dictation");
  await eventually("Download on the Whisper Small card", async () => (await text(s, button("small", "Download"))) !== null, 30_000);
  assert.equal(await stateOf(s, "small"), "active");
  await s.click(button("small", "Download"));
  assert.match(await failureOf(s, "small"), /put it in .* as ggml-small\.bin and retry/);
}, { session: { audio: SPEAKING, apiUrl: NO_SERVER, furnish: withSmallModel }, timeout: 420_000 });

journey("a dictation model missing at the start is refused with where to get it, and its card there offers the download", async ({ s: first, desktop }) => {
  await pastOnboarding(first);
  assert.equal((await appSettings(first)).selected_model, "small");
  // The program closed, the file removed, the program started again.
  const s = await restartedIn(desktop, first, {
    audio: true,
    apiUrl: NO_SERVER,
    furnish: (root) => rmSync(path.join(root, MODELS, "ggml-small.bin")),
  });
  await s.rendered();
  await eventually("Home", () => shown(s, "home-view"), 30_000);
  assert.equal((await appSettings(s)).selected_model, "small", "the choice was not kept");
  await s.invoke("toggle_dictation_from_minibar");
  await eventually("the refusal", async () => /The dictation model Whisper Small is not downloaded\. Download it under Settings, Models/.test(await pageText(s)), 30_000);
  await localSpeechModels(s, "Dictation");
  await eventually("Download on the Whisper Small card", async () => (await text(s, button("small", "Download"))) !== null, 30_000);
  assert.equal(await stateOf(s, "small"), "active");
}, { session: { audio: true, apiUrl: NO_SERVER, furnish: withSmallModel } });

journey("a download the program resumes at its next start and that fails there says so on its card, with Retry", async ({ desktop }) => {
  // A model server whose answers stop after their first bytes and hang; once `failing`, the
  // next answer is cut off when the journey says so.
  const SIZE = 4_000_000;
  const bytes = noise(SIZE, 3);
  const held = [];
  const server = await startStandIn((request, body, response) => {
    if (request.url !== "/models/ggml-small.bin") {
      response.writeHead(404);
      response.end();
      return;
    }
    const from = Number(/^bytes=(\d+)-$/.exec(request.headers.range ?? "")?.[1] ?? 0);
    if (from > 0) response.writeHead(206, { "Content-Range": `bytes ${from}-${SIZE - 1}/${SIZE}`, "Content-Length": SIZE - from });
    else response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": SIZE });
    response.write(bytes.subarray(from, from + 100_000));
    held.push(response);
  });
  try {
    const first = await desktop.session({ apiUrl: server.url });
    await pastOnboarding(first);
    await localSpeechModels(first, "Dictation");
    await first.click(button("small", "Download"));
    await eventually("the download under way", async () => held.length === 1 && (await stateOf(first, "small")) === "busy");
    // The program quits during the download and resumes it at its next start.
    const s = await restartedIn(desktop, first, { apiUrl: server.url });
    await s.rendered();
    await eventually("the download resumed", () => held.length === 2);
    await localSpeechModels(s, "Dictation");
    await eventually("the resumed download on its card", async () => (await stateOf(s, "small")) === "busy");
    held[1].destroy();
    const said = await failureOf(s, "small");
    assert.ok(said.trim().length > 0);
    await eventually("Retry on the card", async () => (await text(s, button("small", "Retry"))) !== null, 30_000);
  } finally {
    for (const response of held) response.destroy();
    await server.close();
  }
}, { session: false });

// The first kilobyte of a large Whisper model whose download was cut off: the right mark and
// header, then the file ends inside the filters that follow.
function cutShortWhisperModel() {
  const head = Buffer.alloc(1000);
  head.writeUInt32LE(0x67676d6c, 0);
  [51866, 1500, 1280, 20, 32, 448, 1280, 20, 4, 128, 1, 128, 201].forEach((v, i) => head.writeInt32LE(v, 4 + 4 * i));
  return head;
}

// A model file that is not what it should be, chosen for dictation: the refusal says what is wrong
// and what to do, the chosen model stays, and what it says to do can be done on the card.
for (const { name, bytes, said } of [
  {
    name: "a model whose file is damaged says so when chosen, and what to do, which its card then offers",
    bytes: () => Buffer.from("bytes that were damaged on the way"),
    said: /^Failed to switch to model: Failed to load whisper model turbo: .+ The model's files may be damaged: delete the model under Settings, Models and download it again\.$/,
  },
  {
    name: "a model whose file was cut short says so when chosen, and what to do, and the program carries on",
    bytes: cutShortWhisperModel,
    said: /^Failed to switch to model: Failed to load whisper model turbo: .*The model file is cut short: it ends at byte 1000, inside its mel filters\. The model's files may be damaged: delete the model under Settings, Models and download it again\.$/,
  },
]) {
  journey(name, async ({ s }) => {
    await pastOnboarding(s);
    await localSpeechModels(s, "Dictation");
    await s.click(button("turbo", "Use for Dictation"));
    assert.match(await eventually("the refusal", () => text(s, "//*[@data-testid='models-error']"), 60_000), said);
    assert.equal((await appSettings(s)).selected_model, "small");
    await s.click(button("turbo", "Delete"));
    await s.click("//*[@role='dialog']//button[contains(@class,'danger')]");
    await eventually("Download on the Whisper Turbo card", async () => (await text(s, button("turbo", "Download"))) !== null);
  }, {
    session: {
      apiUrl: NO_SERVER,
      furnish: (root) => {
        withSmallModel(root);
        writeFileSync(path.join(root, MODELS, "ggml-large-v3-turbo.bin"), bytes());
      },
    },
  });
}
