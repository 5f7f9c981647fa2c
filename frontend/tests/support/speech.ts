// Test audio for the program's file-backed audio host: a microphone that speaks a sentence
// (synthesised with espeak-ng) and silent speakers, or a call in two voices.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

// A 16-bit mono WAV of `samples` zeros.
function silentWav(samples: number, rate: number): Buffer {
  const data = samples * 2;
  const b = Buffer.alloc(44 + data);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + data, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(data, 40);
  return b;
}

// A device folder (VELLUMIO_AUDIO=fake:<folder>) whose microphone says `sentence` once, then
// stays silent.
export function speakingMicrophone(sentence: string): string {
  const folder = mkdtempSync(path.join(tmpdir(), "vellumio-fe-audio-"));
  mkdirSync(path.join(folder, "input"));
  mkdirSync(path.join(folder, "output"));
  execFileSync("espeak-ng", ["-v", "en", "-s", "170", "-w", path.join(folder, "input", "01-Desk Mic.wav"), sentence]);
  writeFileSync(path.join(folder, "output", "01-Speakers.wav"), silentWav(4800, 48000));
  return folder;
}

// A device folder whose microphone says `microphone` and whose speakers (the system audio a
// meeting records beside it) say `speakers`, each once, in two voices.
export function speakingMeeting(microphone: string, speakers: string): string {
  const folder = speakingMicrophone(microphone);
  execFileSync("espeak-ng", ["-v", "en-us", "-s", "160", "-w", path.join(folder, "output", "01-Speakers.wav"), speakers]);
  return folder;
}

// A 16-bit mono WAV of `pcm`, with `leadSamples` of silence before it.
function pcmWav(pcm: Buffer, rate: number, leadSamples: number): Buffer {
  const data = Buffer.concat([Buffer.alloc(leadSamples * 2), pcm]);
  const head = silentWav(0, rate);
  head.writeUInt32LE(36 + data.length, 4);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

// The samples and rate of a 16-bit mono WAV as espeak-ng writes it.
function spoken(voice: string, sentence: string): { pcm: Buffer; rate: number } {
  const dir = mkdtempSync(path.join(tmpdir(), "vellumio-fe-voice-"));
  try {
    const file = path.join(dir, "say.wav");
    execFileSync("espeak-ng", ["-v", voice, "-s", "160", "-w", file, sentence]);
    const wav = readFileSync(file);
    const rate = wav.readUInt32LE(24);
    let at = 12;
    while (at + 8 <= wav.length) {
      const id = wav.toString("ascii", at, at + 4);
      const size = wav.readUInt32LE(at + 4);
      if (id === "data") return { pcm: wav.subarray(at + 8, Math.min(wav.length, at + 8 + size)), rate };
      at += 8 + size + (size % 2);
    }
    throw new Error("espeak-ng wrote no samples");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A device folder for a call with two voices: the far side (the system's audio output, a high
// voice) says `farSentence` at once; the microphone (a low voice) says `nearSentence` once the
// far side is done, so the two never talk over each other and the microphone's end is the
// call's end.
export function twoVoiceCall(farSentence: string, nearSentence: string): string {
  const folder = mkdtempSync(path.join(tmpdir(), "vellumio-fe-audio-"));
  mkdirSync(path.join(folder, "input"));
  mkdirSync(path.join(folder, "output"));
  const far = spoken("en+f3", farSentence);
  const near = spoken("en+m3", nearSentence);
  const farSamples = far.pcm.length / 2;
  writeFileSync(path.join(folder, "output", "01-Speakers.wav"), pcmWav(far.pcm, far.rate, 0));
  // The far side's length and half a second more, at the microphone's rate.
  const lead = Math.ceil((farSamples / far.rate + 0.5) * near.rate);
  writeFileSync(path.join(folder, "input", "01-Desk Mic.wav"), pcmWav(near.pcm, near.rate, lead));
  return folder;
}

// True once the program's "mic-level" lines went loud and then stayed quiet for longer than
// the pauses between words: the sentence has been heard to its end.
const QUIET_FRAMES_AFTER_SPEECH = 12;

export function heardToTheEnd(lines: readonly Record<string, unknown>[]): boolean {
  let loud = false;
  let quiet = 0;
  for (const line of lines) {
    if (line.event !== "mic-level" || !Array.isArray(line.payload)) continue;
    const values = (line.payload as unknown[]).map((v) => (typeof v === "number" ? v : 0));
    const peak = Math.max(0, ...values);
    if (peak > 0.05) {
      loud = true;
      quiet = 0;
    } else if (loud && peak < 0.005) {
      quiet++;
    } else {
      quiet = 0;
    }
  }
  return loud && quiet >= QUIET_FRAMES_AFTER_SPEECH;
}
