// A test's program that hears a spoken sentence: the file-backed microphone that speaks it, the
// loopback transcription stand-in that answers with its text, and the program set up to send
// its dictations there. All of it is ended after each test.
import { rmSync } from "node:fs";
import { afterEach } from "vitest";
import { Bridge } from "./bridge";
import { speakingMicrophone } from "./speech";
import { pointAtSpeechService, SttStandIn } from "./sttStandIn";

export interface Spoken {
  bridge: Bridge | undefined;
  stt: SttStandIn | undefined;
  // The microphone's device folder.
  audio: string | undefined;
}

// Called at the top of a test file.
export function spokenPerTest(): Spoken {
  const held: Spoken = { bridge: undefined, stt: undefined, audio: undefined };
  afterEach(async () => {
    await held.bridge?.close();
    await held.stt?.close();
    if (held.audio) rmSync(held.audio, { recursive: true, force: true });
    held.bridge = held.stt = held.audio = undefined;
  });
  return held;
}

// A program past onboarding and the tours' invitation whose microphone says `spoken` and whose
// dictations are transcribed by a stand-in answering `transcript`.
export async function startSpokenDictation(held: Spoken, transcript: string, spoken: string): Promise<{ bridge: Bridge; stt: SttStandIn }> {
  const stt = (held.stt = await SttStandIn.start(transcript));
  held.audio = speakingMicrophone(spoken);
  const bridge = (held.bridge = await Bridge.start({ fakeAudio: held.audio }));
  const program = bridge.program;
  await program.call("mark_onboarding_completed");
  // Past the first-run invitation to the tours, which would stand over the page.
  await program.call("mark_home_guide_seen");
  await program.call("set_dictation_stt_provider", { providerId: "openai_stt" });
  await pointAtSpeechService(program, stt);
  return { bridge, stt };
}
