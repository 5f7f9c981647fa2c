// Test audio for the program's file-backed audio host: a microphone that speaks a sentence
// (synthesised with espeak-ng) and silent speakers.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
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
