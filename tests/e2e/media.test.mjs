// Recordings in the program's own web views: the pages' <video> and <audio> play local files
// from the asset scheme (time advances, a seek lands), the scheme and the file commands serve
// the signed-in user's files and nothing private, and a large file streams through without the
// program holding it. Driven by WebKitWebDriver like windowed.test.mjs, each test with its own
// program and home.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync, openSync, ftruncateSync, closeSync, writeSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const program = process.env.VELLUMIO_BIN;
if (!program) throw new Error("VELLUMIO_BIN names the program to drive");
const DATA = "data/com.vellumio.desktop";
const USER = `${DATA}/users/anon`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function eventually(what, check, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await sleep(200);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function programsOf(root) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const exe = readlinkSync(`/proc/${pid}/exe`);
      const environ = readFileSync(`/proc/${pid}/environ`, "utf8");
      if (exe === program && environ.includes(`XDG_DATA_HOME=${path.join(root, "data")}\0`)) found.push(pid);
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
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

// A short video with sound made by FFmpeg, in the codec given ("libx264", "libx265").
function videoFile(file, codec) {
  mkdirSync(path.dirname(file), { recursive: true });
  const tag = codec === "libx265" ? ["-tag:v", "hvc1"] : [];
  const made = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-f", "lavfi",
    "-i", "sine=frequency=440:sample_rate=48000", "-t", "6", "-c:v", codec, "-pix_fmt", "yuv420p", ...tag, "-c:a", "aac",
    "-movflags", "+faststart", file]);
  assert.equal(made.status, 0, String(made.stderr));
}

class Session {
  static async start() {
    const root = mkdtempSync(path.join(tmpdir(), "vellumio-e2e-media-"));
    const opened = path.join(root, "opened.txt");
    mkdirSync(path.join(root, "data/applications"), { recursive: true });
    mkdirSync(path.join(root, "config"), { recursive: true });
    writeFileSync(
      path.join(root, "data/applications/vellumio-e2e-opener.desktop"),
      ["[Desktop Entry]", "Type=Application", "Name=Address recorder", `Exec=${path.join(here, "record-open.sh")} %u`,
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;", "NoDisplay=true", ""].join("\n"),
    );
    writeFileSync(
      path.join(root, "config/mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=vellumio-e2e-opener.desktop\nx-scheme-handler/https=vellumio-e2e-opener.desktop\n",
    );
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: { ...process.env, VELLUMIO_E2E_ROOT: root, VELLUMIO_BIN: program, VELLUMIO_API_URL: "http://127.0.0.1:9", VELLUMIO_TEST: "1" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    driver.stdout.on("data", (chunk) => (output += chunk));
    driver.stderr.on("data", (chunk) => (output += chunk));
    const session = new Session(root, `http://127.0.0.1:${port}`, driver, () => output, opened);
    await eventually("the driver", async () => (await fetch(`${session.base}/status`)).ok, 10_000);
    const created = await session.raw("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: path.join(here, "launch.sh"), args: ["--automation"] } } },
    });
    session.id = created.sessionId;
    return session;
  }

  constructor(root, base, driver, driverOutput, opened) {
    Object.assign(this, { root, base, driver, driverOutput, opened, id: null });
  }

  async raw(method, route, body) {
    const response = await fetch(`${this.base}${route}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (answer.value && answer.value.error) throw new Error(`${method} ${route}: ${JSON.stringify(answer.value).slice(0, 2000)}`);
    return answer.value;
  }

  call(method, route, body) {
    return this.raw(method, `/session/${this.id}${route}`, body);
  }

  run(script, ...args) {
    return this.call("POST", "/execute/sync", { script, args });
  }

  runAsync(script, ...args) {
    return this.call("POST", "/execute/async", { script, args });
  }

  rendered() {
    return eventually("the app to render", () =>
      this.run("const r = document.getElementById('root'); return !!r && r.childElementCount > 0;"),
    );
  }

  invoke(cmd, args = {}) {
    return this.runAsync(
      "const done = arguments[arguments.length - 1];" +
        "window.__VELLUMIO_BRIDGE__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));",
      cmd,
      args,
    );
  }

  log() {
    const file = path.join(this.root, "state/com.vellumio.desktop/logs/vellumio.log");
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  }

  openedAddresses() {
    return existsSync(this.opened) ? readFileSync(this.opened, "utf8").split("\n").filter(Boolean) : [];
  }

  file(rel) {
    return path.join(this.root, rel);
  }

  async stop() {
    try {
      if (this.id) await this.raw("DELETE", `/session/${this.id}`);
    } catch {
      // the program may already have closed the session with its windows
    }
    this.driver.kill("SIGTERM");
    const end = Date.now() + 10_000;
    for (let pids = programsOf(this.root); pids.length > 0; pids = programsOf(this.root)) {
      for (const pid of pids) {
        try {
          process.kill(Number(pid), Date.now() < end ? "SIGTERM" : "SIGKILL");
        } catch {
          // already gone
        }
      }
      await sleep(200);
    }
    if (!process.env.VELLUMIO_E2E_KEEP) rmSync(this.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

async function withSession(body) {
  const session = await Session.start();
  try {
    await body(session);
  } catch (error) {
    error.message += `\n--- program log (tail) ---\n${session.log().slice(-4000)}\n--- driver ---\n${session.driverOutput().slice(-2000)}`;
    throw error;
  } finally {
    await session.stop();
  }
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
    const duration = m.duration, width = m.videoWidth || 0;
    m.play().catch((e) => fail('play ' + e));
    const waitAdvance = setInterval(() => {
      if (m.currentTime < 0.3) return;
      clearInterval(waitAdvance);
      const advanced = m.currentTime;
      m.onseeked = () => {
        clearTimeout(timer);
        done({ duration, width, advanced, seekedTo: m.currentTime });
        m.pause();
        m.remove();
      };
      m.currentTime = to;
    }, 50);
  };
  m.src = url;
  document.body.appendChild(m);`;

const assetUrl = (file) => `asset://localhost/${encodeURIComponent(file)}`;

test("the pages' video and audio play local files from the asset scheme, and a seek lands", async () => {
  await withSession(async (s) => {
    await s.rendered();
    const meeting = s.file(`${USER}/vault/folders/Inbox/2026-12-28 Standup`);
    const files = {
      hevc: path.join(meeting, "video.mp4"),
      h264: path.join(meeting, "video-h264.mp4"),
      wav: path.join(meeting, "audio.wav"),
      dictation: s.file(`${USER}/recordings/dictation-1.wav`),
    };
    videoFile(files.hevc, "libx265");
    videoFile(files.h264, "libx264");
    mkdirSync(path.dirname(files.dictation), { recursive: true });
    writeFileSync(files.wav, toneWav());
    writeFileSync(files.dictation, toneWav());
    const rows = [
      ["video", files.hevc, true],
      ["video", files.h264, true],
      ["audio", files.wav, false],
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
    const secrets = s.file(`${DATA}/settings_secrets.json`);
    const refused = await s.runAsync(PLAY_AND_SEEK, "audio", assetUrl(secrets), 1);
    assert.equal(refused.code, 4, JSON.stringify(refused));
  });
});
