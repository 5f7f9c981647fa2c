// Loopback stand-ins for what the program reaches over the network, and speech for the fake
// audio host. Every server listens on 127.0.0.1 on a port of its own and records what it was
// asked (`requests`: { method, url, headers, body } with the body as a Buffer).
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import zlib from "node:zlib";

import { writeAudioHost } from "./session.mjs";

const run = promisify(execFile);

// A loopback HTTP server whose `handle(request, body, response)` answers each request.
export async function startStandIn(handle) {
  const requests = [];
  const server = createServer((request, response) => {
    const parts = [];
    request.on("data", (part) => parts.push(part));
    request.on("end", async () => {
      const body = Buffer.concat(parts);
      const entry = { method: request.method, url: request.url, headers: request.headers, body };
      requests.push(entry);
      try {
        await handle(request, body, response, entry);
      } catch (error) {
        if (!response.headersSent) response.writeHead(500, { "Content-Type": "text/plain" });
        response.end(String(error));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    // The requests whose path (without the query) is `route`.
    asked: (route) => requests.filter((r) => r.url.split("?")[0] === route),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

export function json(response, status, value) {
  const text = JSON.stringify(value);
  response.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
  response.end(text);
}

// The program's own cloud (VELLUMIO_API_URL) as a signed-out user meets it offline: every
// request is refused with 404 unless `routes` (path → handler) answers it.
export function startCloudStandIn(routes = {}) {
  return startStandIn((request, body, response, entry) => {
    const route = routes[request.url.split("?")[0]];
    if (route) return route(request, body, response, entry);
    response.writeHead(404, { "Content-Type": "text/plain" });
    response.end("not here");
  });
}

// The named text fields of a multipart/form-data body (file parts are left out).
export function formFields(request, body) {
  const type = request.headers["content-type"] ?? "";
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(type);
  if (!boundary) return {};
  const fields = {};
  for (const part of body.toString("latin1").split(`--${boundary[1] ?? boundary[2]}`)) {
    const head = /Content-Disposition:[^\r\n]*name="([^"]+)"([^\r\n]*)\r\n(?:[^\r\n]+\r\n)*\r\n/i.exec(part);
    if (!head || /filename=/i.test(head[2])) continue;
    fields[head[1]] = Buffer.from(part.slice(head.index + head[0].length).replace(/\r\n$/, ""), "latin1").toString("utf8");
  }
  return fields;
}

// An OpenAI-compatible speech-to-text server: POST /v1/audio/transcriptions answers `text` (a
// string, or (fields, entry) => string or a promise of one, for an answer that takes its time)
// as JSON, verbose JSON with one segment, or plain text,
// as the request's response_format asks; GET /v1/models lists `models`. Its base address for a
// settings field is `${url}/v1`.
export async function startSpeechStandIn({ text = "Hello from the speech stand-in.", models = ["whisper-1"] } = {}) {
  const standIn = await startStandIn(async (request, body, response, entry) => {
    const route = request.url.split("?")[0];
    if (request.method === "GET" && route === "/v1/models") {
      return json(response, 200, { object: "list", data: models.map((id) => ({ id, object: "model", owned_by: "stand-in" })) });
    }
    if (request.method === "POST" && route === "/v1/audio/transcriptions") {
      const fields = formFields(request, body);
      entry.fields = fields;
      const said = typeof text === "function" ? await text(fields, entry) : text;
      const format = fields.response_format ?? "json";
      if (format === "text") {
        response.writeHead(200, { "Content-Type": "text/plain" });
        return response.end(said);
      }
      if (format === "verbose_json") {
        const words = said.split(/\s+/).filter(Boolean);
        const duration = Math.max(1, words.length * 0.4);
        return json(response, 200, {
          task: "transcribe",
          language: fields.language ?? "en",
          duration,
          text: said,
          segments: [{ id: 0, start: 0, end: duration, text: said }],
          words: words.map((word, i) => ({ word, start: i * 0.4, end: i * 0.4 + 0.35 })),
        });
      }
      return json(response, 200, { text: said });
    }
    json(response, 404, { error: { message: `no route ${request.method} ${route}` } });
  });
  return { ...standIn, baseUrl: `${standIn.url}/v1` };
}

// An OpenAI-compatible language model: POST /v1/chat/completions answers `reply` (a string, or
// (request body, entry) => string) whole or as server-sent events when the request streams;
// GET /v1/models lists `models`. Its base address for a settings field is `${url}/v1`.
export async function startLanguageModelStandIn({ reply = "A reply from the language-model stand-in.", models = ["stand-in-model"] } = {}) {
  let calls = 0;
  const standIn = await startStandIn(async (request, body, response, entry) => {
    const route = request.url.split("?")[0];
    if (request.method === "GET" && route === "/v1/models") {
      return json(response, 200, { object: "list", data: models.map((id) => ({ id, object: "model", owned_by: "stand-in" })) });
    }
    if (request.method === "POST" && route === "/v1/chat/completions") {
      const asked = JSON.parse(body.toString("utf8") || "{}");
      entry.json = asked;
      // A reply is text, or { content, toolCalls: [{ name, arguments }] } for a model that
      // asks for tools.
      const given = typeof reply === "function" ? await reply(asked, entry) : reply;
      const content = typeof given === "string" ? given : (given.content ?? "");
      const toolCalls = (typeof given === "string" ? [] : (given.toolCalls ?? [])).map((call, index) => ({
        index,
        id: `call_${(calls += 1)}`,
        type: "function",
        function: { name: call.name, arguments: JSON.stringify(call.arguments ?? {}) },
      }));
      const finish = toolCalls.length ? "tool_calls" : "stop";
      const model = asked.model ?? models[0];
      const created = Math.floor(Date.now() / 1000);
      if (asked.stream) {
        response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
        const chunk = (delta, finishReason = null) =>
          `data: ${JSON.stringify({ id: "chatcmpl-stand-in", object: "chat.completion.chunk", created, model, choices: [{ index: 0, delta, finish_reason: finishReason }] })}\n\n`;
        response.write(chunk({ role: "assistant" }));
        for (const piece of content.match(/\S+\s*/g) ?? []) response.write(chunk({ content: piece }));
        if (toolCalls.length) response.write(chunk({ tool_calls: toolCalls }));
        response.write(chunk({}, finish));
        return response.end("data: [DONE]\n\n");
      }
      const message = { role: "assistant", content: toolCalls.length && !content ? null : content };
      if (toolCalls.length) message.tool_calls = toolCalls.map(({ index, ...call }) => call);
      return json(response, 200, {
        id: "chatcmpl-stand-in",
        object: "chat.completion",
        created,
        model,
        choices: [{ index: 0, message, finish_reason: finish }],
        usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
      });
    }
    json(response, 404, { error: { message: `no route ${request.method} ${route}` } });
  });
  return { ...standIn, baseUrl: `${standIn.url}/v1` };
}

// ---- speech --------------------------------------------------------------------------------

// The fmt chunk and samples of a PCM WAV file.
function wavParts(buffer) {
  let fmt;
  let data;
  for (let at = 12; at + 8 <= buffer.length; ) {
    const id = buffer.toString("ascii", at, at + 4);
    const size = buffer.readUInt32LE(at + 4);
    const body = buffer.subarray(at + 8, Math.min(buffer.length, at + 8 + size));
    if (id === "fmt ") fmt = body;
    if (id === "data") data = body;
    at += 8 + size + (size % 2);
  }
  if (!fmt || !data) throw new Error("not a WAV file");
  return { fmt, data };
}

function wavOf(fmt, data) {
  const chunk = (id, body) => {
    const head = Buffer.alloc(8);
    head.write(id, 0, "ascii");
    head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body]);
  };
  return chunk("RIFF", Buffer.concat([Buffer.from("WAVE"), chunk("fmt ", fmt), chunk("data", data)]));
}

// `ms` of silence as a WAV file (16-bit mono, 22,050 Hz).
export function silenceWav(ms, rate = 22_050) {
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0);
  fmt.writeUInt16LE(1, 2);
  fmt.writeUInt32LE(rate, 4);
  fmt.writeUInt32LE(rate * 2, 8);
  fmt.writeUInt16LE(2, 12);
  fmt.writeUInt16LE(16, 14);
  return wavOf(fmt, Buffer.alloc(Math.round((rate * ms) / 1000) * 2));
}

// `text` spoken by espeak-ng as a WAV file (16-bit mono, 22,050 Hz) with `leadMs` of silence
// before and `tailMs` after.
export async function speechWav(text, { voice = "en-us", wordsPerMinute = 150, leadMs = 300, tailMs = 700 } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), "vellumio-speech-"));
  try {
    const file = path.join(dir, "speech.wav");
    await run("espeak-ng", ["-v", voice, "-s", String(wordsPerMinute), "-w", file, "--", text]);
    const { fmt, data } = wavParts(readFileSync(file));
    const bytesPerSecond = fmt.readUInt32LE(8);
    const align = fmt.readUInt16LE(12);
    const silence = (ms) => Buffer.alloc(Math.round((bytesPerSecond * ms) / 1000 / align) * align);
    return wavOf(fmt, Buffer.concat([silence(leadMs), data, silence(tailMs)]));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// WAV files of one format (as speechWav and silenceWav make them) played one after another.
export function joinWavs(...wavs) {
  const parts = wavs.map(wavParts);
  return wavOf(parts[0].fmt, Buffer.concat(parts.map((p) => p.data)));
}

// A fake audio host at `folder` whose microphone ("Desk Mic") says `microphone` and whose
// speakers' loopback ("Speakers") says `system`, each spoken by espeak-ng (a string, or a WAV
// Buffer as it is). Answers the folder, for the session option `audio`.
export async function writeSpeechHost(folder, { microphone = "", system = "", host } = {}) {
  const voice = async (said) => (Buffer.isBuffer(said) ? said : said ? speechWav(said) : silenceWav(1000));
  return writeAudioHost(folder, {
    inputs: [{ name: "Desk Mic", wav: await voice(microphone) }],
    outputs: [{ name: "Speakers", wav: await voice(system) }],
    host,
  });
}

// ---- pictures ------------------------------------------------------------------------------

// The mean brightness (0 dark … 255 light) of an 8-bit RGB or RGBA PNG, and its size: enough to
// tell a dark screen from a light one without an image library.
export function pngBrightness(png) {
  const { inflateSync } = zlib;
  if (png.readUInt32BE(0) !== 0x89504e47) throw new Error("not a PNG");
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  for (let at = 8; at < png.length; ) {
    const size = png.readUInt32BE(at);
    const type = png.toString("ascii", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + size);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error("only 8-bit, non-interlaced PNGs");
      channels = { 2: 3, 6: 4 }[body[9]];
      if (!channels) throw new Error("only RGB and RGBA PNGs");
    }
    if (type === "IDAT") idat.push(body);
    at += 12 + size;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  let previous = Buffer.alloc(stride);
  let sum = 0;
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + add) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      const o = x * channels;
      sum += 0.2126 * line[o] + 0.7152 * line[o + 1] + 0.0722 * line[o + 2];
    }
    previous = line;
  }
  return { width, height, mean: sum / (width * height) };
}
