// Recordings in the program's own window: the pages' <video> and <audio> play local files from
// the asset scheme (time advances, a seek lands) — a meeting recorded with video carrying its
// mixed audio among them, and a recording's audio in the RF64 form of a file past 4 GiB; the asset scheme and the file commands serve the signed-in user's
// files and nothing private; a large file streams through without the program holding it; a
// note's embeds load in place without the opener; a model's answer fetches no remote image.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, statSync, writeFileSync, writeSync } from "node:fs";
import { createServer } from "node:net";
import path from "node:path";

import { eventually, journey, pastOnboarding, USER } from "../desktop.mjs";

const DATA = "data/com.vellumio.desktop";

// The bridge's answer as a value: { ok } or { err }, for the refusals a journey expects.
async function bridge(s, cmd, args = {}) {
  try {
    return { ok: await s.invoke(cmd, args) };
  } catch (error) {
    return { err: String(error.message ?? error) };
  }
}

// Six seconds of a tone as 16-bit PCM WAV.
function toneWav(seconds = 6, rate = 16_000) {
  const samples = seconds * rate;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0, "ascii");
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8, "ascii");
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36, "ascii");
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

// The same samples in the RF64 form a recording's file takes past 4 GiB: "RF64", both 32-bit
// sizes 0xFFFFFFFF and the real sizes in the ds64 chunk ahead of "fmt ".
function rf64Wav(plain) {
  const fmt = plain.subarray(12, 36);
  const data = plain.subarray(44);
  const ds64 = Buffer.alloc(36);
  ds64.write("ds64", 0, "ascii");
  ds64.writeUInt32LE(28, 4);
  ds64.writeBigUInt64LE(BigInt(4 + ds64.length + fmt.length + 8 + data.length), 8);
  ds64.writeBigUInt64LE(BigInt(data.length), 16);
  ds64.writeBigUInt64LE(BigInt(data.length / 2), 24);
  const head = Buffer.alloc(12);
  head.write("RF64", 0, "ascii");
  head.writeUInt32LE(0xffffffff, 4);
  head.write("WAVE", 8, "ascii");
  const dataHead = Buffer.alloc(8);
  dataHead.write("data", 0, "ascii");
  dataHead.writeUInt32LE(0xffffffff, 4);
  return Buffer.concat([head, ds64, fmt, dataHead, data]);
}

// A short video with sound made by FFmpeg, in the codec given ("libx264", "libx265").
function videoFile(file, codec) {
  mkdirSync(path.dirname(file), { recursive: true });
  const tag = codec === "libx265" ? ["-tag:v", "hvc1"] : [];
  const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-f", "lavfi",
    "-i", "sine=frequency=440:sample_rate=48000", "-t", "6", "-c:v", codec, "-pix_fmt", "yuv420p", ...tag, "-c:a", "aac",
    "-movflags", "+faststart", file]);
  assert.equal(made.status, 0, String(made.stderr));
}

// In the page: plays the file of `url` muted in a new element of `kind`, waits until its time
// advances, seeks to `to` seconds and waits until the seek lands; answers what it saw.
const PLAY_AND_SEEK = `
  const [kind, url, to] = arguments;
  const done = arguments[arguments.length - 1];
  const m = document.createElement(kind);
  m.muted = true;
  m.preload = 'auto';
  const fail = (why) => done({ failed: why, code: m.error && m.error.code, network: m.networkState, ready: m.readyState });
  const timer = setTimeout(() => fail('timed out at ' + m.currentTime), 25000);
  m.onerror = () => { clearTimeout(timer); fail('error'); };
  m.onloadedmetadata = () => {
    // The width is read once the video plays: a busy machine's decoder may report the frame
    // size only after the metadata.
    const duration = m.duration;
    m.play().catch((e) => fail('play ' + e));
    const waitAdvance = setInterval(() => {
      if (m.currentTime < 0.3) return;
      clearInterval(waitAdvance);
      const advanced = m.currentTime;
      m.onseeked = () => {
        clearTimeout(timer);
        done({ duration, width: m.videoWidth || 0, advanced, seekedTo: m.currentTime });
        m.remove();
      };
      // Paused first: a playing element goes on from the new place before its seeked event is
      // heard, which on a busy machine was 0.3 s past it.
      m.pause();
      m.currentTime = to;
    }, 50);
  };
  m.src = url;
  document.body.appendChild(m);`;

const assetUrl = (file) => `asset://localhost/${encodeURIComponent(file)}`;

// ffprobe's streams of a file: [{codec_type, duration}].
function probeStreams(file) {
  const probed = spawnSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type,codec_name,duration", "-of", "json", file]);
  assert.equal(probed.status, 0, String(probed.stderr));
  return JSON.parse(String(probed.stdout)).streams.map((st) => ({ type: st.codec_type, codec: st.codec_name, seconds: Number(st.duration) }));
}

journey("the pages' video and audio play local files from the asset scheme, and a seek lands", async ({ s }) => {
  await s.rendered();
  const meeting = path.join(s.root, `${USER}/vault/folders/Inbox/2026-12-28 Standup`);
  const files = {
    hevc: path.join(meeting, "video.mp4"),
    h264: path.join(meeting, "video-h264.mp4"),
    wav: path.join(meeting, "audio.wav"),
    long: path.join(meeting, "long.wav"),
    dictation: path.join(s.root, `${USER}/recordings/dictation-1.wav`),
  };
  videoFile(files.hevc, "libx265");
  videoFile(files.h264, "libx264");
  mkdirSync(path.dirname(files.dictation), { recursive: true });
  writeFileSync(files.wav, toneWav());
  writeFileSync(files.long, rf64Wav(toneWav()));
  writeFileSync(files.dictation, toneWav());
  const rows = [
    ["video", files.hevc, true],
    ["video", files.h264, true],
    ["audio", files.wav, false],
    ["audio", files.long, false],
    ["audio", files.dictation, false],
  ];
  for (const [kind, file, isVideo] of rows) {
    const seen = await s.runAsync(PLAY_AND_SEEK, kind, assetUrl(file), 4);
    assert.ok(!seen.failed, `${file}: ${JSON.stringify(seen)}`);
    assert.ok(Math.abs(seen.duration - 6) < 0.2, `${file}: duration ${seen.duration}`);
    if (isVideo) assert.equal(seen.width, 320, file);
    assert.ok(seen.advanced >= 0.3, `${file}: ${JSON.stringify(seen)}`);
    assert.ok(Math.abs(seen.seekedTo - 4) < 0.25, `${file}: the seek landed at ${seen.seekedTo}`);
  }
  // What the media player asked for went through the channel, which the log does not name;
  // a file the scope refuses fails to load like any missing one.
  const secrets = path.join(s.root, `${DATA}/settings_secrets.json`);
  const refused = await s.runAsync(PLAY_AND_SEEK, "audio", assetUrl(secrets), 1);
  assert.equal(refused.code, 4, JSON.stringify(refused));
});


journey("a meeting recorded with video carries its mixed audio, and both play in the window with a seek", async ({ s }) => {
  await pastOnboarding(s);
  const started = await bridge(s, "start_meeting_recording", {
    parentFolderId: "Inbox", title: "Mux check", recordVideo: true, sttProvider: null, sttModel: null, calendarEvent: null,
  });
  assert.ok(started.ok, JSON.stringify(started));
  const id = started.ok.id;
  // Six seconds of meeting: the microphone stem holds them (48 kHz, 32-bit float, one channel).
  const mic = await eventually("the microphone stem", () => /Started shared microphone capture to '([^']+)'/.exec(s.log())?.[1]);
  await eventually("six seconds recorded", () => existsSync(mic) && statSync(mic).size >= 6 * 48_000 * 4, 60_000, 250);
  const stopped = await bridge(s, "stop_meeting_recording");
  assert.ok(stopped.ok, JSON.stringify(stopped));
  const muxed = await eventually("the mux's log line", () => /Muxed the mixed audio into '([^']+)'.*from '([^']+)'\)/.exec(s.log()), 90_000);
  const [, video, mixed] = muxed;
  const streams = probeStreams(video);
  const mixedSeconds = probeStreams(mixed)[0].seconds;
  assert.deepEqual(streams.map((st) => st.type).sort(), ["audio", "video"], JSON.stringify(streams));
  const audioSeconds = streams.find((st) => st.type === "audio").seconds;
  assert.ok(Math.abs(audioSeconds - mixedSeconds) <= 0.1, `audio ${audioSeconds} s against the mix's ${mixedSeconds} s`);
  console.log(`# recorded MP4: ${JSON.stringify(streams)}; mixed WAV ${mixedSeconds} s`);

  // What the meeting page plays: the addresses the program gives for the session's media.
  for (const [kind, asset] of [["video", path.basename(video)], ["audio", path.basename(mixed)]]) {
    const located = await bridge(s, "get_meeting_asset_file_path", { sessionId: id, assetName: asset });
    const file = located.ok ?? (kind === "video" ? video : mixed);
    const seen = await s.runAsync(PLAY_AND_SEEK, kind, assetUrl(file), 2);
    assert.ok(!seen.failed, `${kind} ${file}: ${JSON.stringify(seen)} (${JSON.stringify(located)})`);
    assert.ok(seen.advanced >= 0.3 && Math.abs(seen.seekedTo - 2) < 0.25, `${kind}: ${JSON.stringify(seen)}`);
  }
}, { session: { audio: true } });

journey("the asset scheme and the file commands refuse private files and other accounts, and serve the user's media with ranges", async ({ s }) => {
  await s.rendered();
  const other = `${DATA}/users/0123456789abcdef`;
  const wav = toneWav(2);
  const files = {
    secrets: path.join(s.root, `${DATA}/settings_secrets.json`),
    settings: path.join(s.root, `${DATA}/settings_store.json`),
    database: path.join(s.root, `${USER}/meetings.db`),
    theirs: path.join(s.root, `${other}/vault/folders/Inbox/x/audio.wav`),
    theirsByDots: path.join(s.root, `${USER}/../0123456789abcdef/vault/folders/Inbox/x/audio.wav`),
    theirsByLink: path.join(s.root, `${USER}/vault/folders/Inbox/link.wav`),
    mine: path.join(s.root, `${USER}/recordings/mine.wav`),
  };
  await eventually("the settings files", () => existsSync(files.settings) && existsSync(files.database));
  if (!existsSync(files.secrets)) writeFileSync(files.secrets, '{"openai_api_key":"sk-test"}');
  for (const f of [files.theirs, files.mine]) {
    mkdirSync(path.dirname(f), { recursive: true });
    writeFileSync(f, wav);
  }
  mkdirSync(path.dirname(files.theirsByLink), { recursive: true });
  spawnSync("ln", ["-s", files.theirs, files.theirsByLink]);
  // A refusal carries no read grant for the page, so the page's fetch sees it fail; the
  // program's log counts each one.
  const refusals = () => s.log().split("asset outside the scope refused").length - 1;
  const before = refusals();
  const fetched = await s.runAsync(`
    const [urls] = arguments; const done = arguments[arguments.length - 1];
    Promise.all(urls.map(([k, u]) => fetch(u, { headers: { Range: 'bytes=44-143' } })
      .then(async (r) => [k, r.status, r.headers.get('Content-Range'), (await r.arrayBuffer()).byteLength], (e) => [k, 'failed'])))
      .then(done);`, Object.entries(files).map(([k, f]) => [k, assetUrl(f)]));
  const byKey = Object.fromEntries(fetched.map(([k, ...rest]) => [k, rest]));
  for (const k of ["secrets", "settings", "database", "theirs", "theirsByDots", "theirsByLink"])
    assert.ok(byKey[k][0] === 403 || byKey[k][0] === "failed", `${k}: ${JSON.stringify(byKey[k])}`);
  await eventually("six refusals in the log", () => refusals() - before >= 6);
  assert.deepEqual(byKey.mine, [206, `bytes 44-143/${wav.length}`, 100]);
  const mine = await s.runAsync(PLAY_AND_SEEK, "audio", assetUrl(files.mine), 1.5);
  assert.ok(!mine.failed && Math.abs(mine.seekedTo - 1.5) < 0.25, JSON.stringify(mine));
  // The media player's road refuses the same files.
  for (const k of ["secrets", "theirs", "theirsByLink"]) {
    const refused = await s.runAsync(PLAY_AND_SEEK, "audio", assetUrl(files[k]), 1);
    assert.equal(refused.code, 4, `${k}: ${JSON.stringify(refused)}`);
  }
  // The file commands follow the same scope.
  for (const k of ["secrets", "settings", "database", "theirs", "theirsByLink"]) {
    const read = await bridge(s, "plugin:fs|read_text_file", { path: files[k] });
    assert.ok(read.err && read.err.includes("forbidden path"), `${k}: ${JSON.stringify(read).slice(0, 200)}`);
  }
});

// The program's web processes: its children that WebKit started for its pages.
function webProcessesOf(pid) {
  return readdirSync("/proc").filter((d) => /^\d+$/.test(d)).filter((d) => {
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const [comm, rest] = [stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")), stat.slice(stat.lastIndexOf(")") + 2)];
      return comm.startsWith("WebKitWebProces") && rest.split(" ")[1] === String(pid);
    } catch {
      return false;
    }
  }).map(Number);
}

journey("a 600 MiB file is read through the asset scheme in full while the program stays within 64 MB of idle", async ({ s }) => {
  await s.rendered();
  const big = path.join(s.root, `${USER}/recordings/long-meeting.wav`);
  mkdirSync(path.dirname(big), { recursive: true });
  const size = 600 * 1024 * 1024;
  const fd = openSync(big, "w");
  const block = Buffer.alloc(4 * 1024 * 1024, 7);
  for (let at = 0; at < size; at += block.length) writeSync(fd, block, 0, block.length, at);
  closeSync(fd);
  const [pid] = s.pids();
  const rss = () => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
  const readSoFar = () => Number(/rchar:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/io`, "utf8"))[1]);
  // Idle: the page drawn and the program's memory settled between two looks a second apart.
  let last = rss();
  const idle = await eventually("the program at rest", () => {
    const now = rss();
    const settled = Math.abs(now - last) < 2;
    last = now;
    return settled && now;
  }, 20_000, 1000);
  let peak = idle;
  const watch = setInterval(() => { peak = Math.max(peak, rss()); }, 50);
  const started = Date.now();
  const atStart = readSoFar();
  const reading = s.runAsync(`
    const [url] = arguments; const done = arguments[arguments.length - 1];
    fetch(url).then(async (r) => {
      const reader = r.body.getReader(); let n = 0;
      for (;;) { const { done: end, value } = await reader.read(); if (end) break; n += value.byteLength; }
      done({ status: r.status, length: Number(r.headers.get('Content-Length')), read: n });
    }, (e) => done({ failed: String(e) }));`, assetUrl(big));
  // Midway the pages' web processes stop taking for a while, as on a machine too busy to run
  // them: the program reads ahead only as far as its pace allows, and holds no more than that.
  await eventually("the read under way", () => readSoFar() - atStart >= 100 * 1024 * 1024, 60_000, 20);
  const paused = webProcessesOf(pid);
  assert.ok(paused.length > 0, "no web process found");
  let readWhilePaused;
  try {
    for (const p of paused) process.kill(p, "SIGSTOP");
    const atPause = readSoFar();
    // Until the program's reads stand still (it waits for its reader) or it has read far more
    // than it may hold.
    let seen = [atPause];
    await eventually("the program's reads to stand still", () => {
      seen = [...seen, readSoFar()].slice(-6);
      return seen.at(-1) - atPause >= 200 * 1024 * 1024 || (seen.length === 6 && seen.at(-1) - seen[0] < 1024 * 1024);
    }, 30_000, 100);
    readWhilePaused = (seen.at(-1) - atPause) / (1024 * 1024);
  } finally {
    for (const p of paused) process.kill(p, "SIGCONT");
  }
  const read = await reading;
  clearInterval(watch);
  peak = Math.max(peak, rss());
  console.log(`# 600 MiB read in ${Date.now() - started} ms; program RSS idle ${idle.toFixed(0)} MB, peak ${peak.toFixed(0)} MB; ` +
    `read ahead while its reader stood still: ${readWhilePaused.toFixed(0)} MiB`);
  assert.deepEqual(read, { status: 200, length: size, read: size });
  assert.ok(peak - idle <= 64, `RSS rose from ${idle.toFixed(0)} MB to ${peak.toFixed(0)} MB ` +
    `(${readWhilePaused.toFixed(0)} MiB read while the reader stood still)`);
});

journey("a note with video embeds shows them in place and calls no opener", async ({ s }) => {
  await pastOnboarding(s);
  const created = await bridge(s, "create_note", { folderId: "Inbox", title: "Embeds" });
  assert.ok(created.ok, JSON.stringify(created));
  const frame = (provider, src) =>
    `<div data-embed-wrapper><iframe data-embed-provider="${provider}" data-embed-src="${src}" src="${src}" frameborder="0" allowfullscreen></iframe></div>`;
  const markdown = [
    "# Embeds", "", "Two players:", "",
    frame("youtube", "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"), "",
    frame("vimeo", "https://player.vimeo.com/video/76979871"), "",
  ].join("\n");
  const saved = await bridge(s, "update_note", { noteId: created.ok.id, markdown, title: null });
  assert.ok(saved.ok, JSON.stringify(saved));
  await eventually("the note in the tree", async () => {
    const state = await s.run(`
      if (document.querySelector('[data-note-id="${created.ok.id}"]')) return 'shown';
      const row = document.querySelector('.vault-folder-row[data-folder-id="Inbox"]');
      if (!row) return 'no inbox';
      return row.getAttribute('aria-expanded') === 'false' ? 'closed' : 'open';`);
    if (state === "shown") return true;
    if (state === "closed") await s.click("//*[contains(@class,'vault-folder-row')][@data-folder-id='Inbox']//button[contains(@class,'vault-chevron')]");
    else if (state === "open") await s.click("//*[contains(@class,'vault-folder-row')][@data-folder-id='Inbox']");
    return false;
  }, 30_000);
  await s.click(`//*[@data-note-id='${created.ok.id}']`);
  // Each player's frame is let through to its host (which the test's network does not
  // have, so it shows nothing): the shell says so for each.
  await eventually("the note's two players", () =>
    s.run("return document.querySelectorAll('iframe[data-embed-provider]').length === 2;"), 30_000);
  await eventually("both players let load in place", () =>
    s.log().includes("shows an embed in place: https://www.youtube.com/embed/dQw4w9WgXcQ") &&
    s.log().includes("shows an embed in place: https://player.vimeo.com/video/76979871"), 30_000);
  assert.ok(!s.log().includes("stopped a load that left its pages"), "a player's load was stopped");
  assert.deepEqual(s.openedAddresses(), []);
  assert.ok(!s.log().includes("handed to the opener"), "a frame went to the opener");
});

journey("a model's answer with a remote image requests nothing and shows the image's link", async ({ s }) => {
  // Whatever connects to the image's host is counted (a TLS hello is enough).
  const connections = [];
  const trap = createServer((socket) => {
    connections.push(Date.now());
    socket.destroy();
  });
  await new Promise((resolve) => trap.listen(0, "127.0.0.1", resolve));
  const image = `https://127.0.0.1:${trap.address().port}/chart.png?q=what-the-model-read`;
  try {
    await pastOnboarding(s);
    // A conversation whose answer carries a markdown image, as a steered model may write one.
    const chats = path.join(s.root, `${USER}/vault/chats/knowledge`);
    mkdirSync(chats, { recursive: true });
    const lines = [
      { id: "m1", role: "user", content: "How did the quarter go?", created_at: "2026-12-28T10:00:00Z" },
      { id: "m2", role: "assistant", content: `Revenue grew.\n\n![chart](${image})\n\nMore next week.`, created_at: "2026-12-28T10:00:05Z" },
    ];
    writeFileSync(path.join(chats, "quarter-review.jsonl"), lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
    await s.click("//*[@data-testid='sidebar-knowledge']");
    await s.click("//*[@data-testid='conversation'][@data-id='quarter-review']//*[self::button or self::a][1] | //*[@data-testid='conversation'][@data-id='quarter-review']");
    const shown = await eventually("the answer", () =>
      s.run(`
        const a = document.querySelector('[data-testid=answer]');
        if (!a || !a.textContent.includes('Revenue grew')) return false;
        return { images: a.querySelectorAll('img').length, link: (a.querySelector('[data-testid=md-image-link]') || {}).textContent || null };`), 30_000);
    assert.deepEqual(shown, { images: 0, link: `chart (${image})` });
    // What the page asked of the network once the answer is laid out: nothing of the trap's.
    const asked = await s.runAsync(`
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('127.0.0.1')))));`);
    assert.deepEqual(asked, []);
    assert.deepEqual(connections, [], "the web view connected to the image's host");
  } finally {
    trap.close();
  }
});

// A dictation of the past, saying `text`: its recording in the recordings folder, its entry in
// the history; then the Dictation page opened on its card. Answers the history's database.
async function pastDictation(s, text) {
  const file = "vellumio-1798400000.wav";
  const recordings = path.join(s.root, `${USER}/recordings`);
  mkdirSync(recordings, { recursive: true });
  writeFileSync(path.join(recordings, file), toneWav(6));
  const db = path.join(s.root, `${USER}/history.db`);
  await eventually("the history database", () => existsSync(db));
  const inserted = spawnSync("sqlite3", [db, `INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) VALUES ('${file}', 1798400000, 0, 'Dictation', '${text}');`]);
  assert.equal(inserted.status, 0, String(inserted.stderr));
  await s.click("//*[@data-testid='sidebar-dictation']");
  await eventually("the dictation's card", () => s.run("return !!document.querySelector('[data-testid=dictation-card] [data-testid=dictation-play]');"), 30_000);
  return db;
}

journey("a dictation plays from the history's player: its time advances and a seek lands", async ({ s }) => {
  await pastOnboarding(s);
  await pastDictation(s, "Notes for the planning round.");
  await s.click("//*[@data-testid='dictation-card']//*[@data-testid='dictation-play']");
  const playing = await eventually("the player's time to advance", () =>
    s.run(`const a = document.querySelector('[data-testid=dictation-audio]');
      return a && !a.error && a.currentTime > 0.5 ? { t: a.currentTime, duration: a.duration } : (a && a.error ? { error: a.error.code } : false);`), 30_000);
  assert.ok(!playing.error && Math.abs(playing.duration - 6) < 0.2, JSON.stringify(playing));
  const seeked = await s.runAsync(`
    const done = arguments[arguments.length - 1];
    const a = document.querySelector('[data-testid=dictation-audio]');
    a.addEventListener('seeked', () => done(a.currentTime), { once: true });
    a.currentTime = 4;`);
  assert.ok(Math.abs(seeked - 4) < 0.25, `the seek landed at ${seeked}`);
});

// The history's database held by another program (a backup tool, a second copy of sqlite): the
// card's Delete says it did not happen and why, and works once the database is free again.
async function holdDatabase(db) {
  const holder = spawn("sqlite3", [db], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  holder.stdout.on("data", (part) => (out += part));
  holder.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
  await eventually("the database held", () => out.includes("held"), 10_000);
  return () => new Promise((resolve) => {
    holder.once("exit", resolve);
    holder.stdin.end("COMMIT;\n.quit\n");
  });
}

journey("a past dictation's card copies its text with a button drawn on a desktop without symbol fonts, and a delete that cannot happen says why", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const db = await pastDictation(s, "Send the slides to Ana by noon.");
  // Its face is a drawn icon: no character the desktop's fonts may lack (a box where a glyph is
  // missing).
  const face = await s.run("const b = document.querySelector('[data-testid=dictation-card] [data-testid=dictation-copy]'); return { icon: !!b.querySelector('svg'), text: b.textContent.trim() };");
  assert.deepEqual(face, { icon: true, text: "" });
  await s.click("//*[@data-testid='dictation-card']//*[@data-testid='dictation-copy']");
  await eventually("the dictation on the clipboard", async () => (await desktop.clipboard()).trim() === "Send the slides to Ana by noon.", 10_000);

  const release = await holdDatabase(db);
  try {
    await s.click("//*[@data-testid='dictation-card']//*[@data-testid='dictation-delete']");
    const said = await eventually("the delete's failure said", () =>
      s.run("return [...document.querySelectorAll('[data-sonner-toast]')].map((e) => e.innerText).find((t) => t.includes('could not be deleted')) ?? null;"), 60_000);
    assert.match(said, /The dictation could not be deleted\. Try again/);
    assert.match(said, /locked|busy/i);
    assert.equal(await s.run("return document.querySelectorAll('[data-testid=dictation-card]').length;"), 1);
  } finally {
    await release();
  }
  await s.click("//*[@data-testid='dictation-card']//*[@data-testid='dictation-delete']");
  await eventually("the card gone", () => s.run("return document.querySelectorAll('[data-testid=dictation-card]').length === 0;"), 30_000);
});
