// A program that records meetings for real: file-backed audio playing speech, its meeting speech
// service and its language model on loopback stand-ins, past onboarding and the tours'
// invitation and with the recording notice accepted. The program, the stand-ins and the audio
// are ended after each test through the file's `programPerTest`.
import { rmSync } from "node:fs";
import { expect } from "vitest";
import { Bridge } from "./bridge";
import { ChatModelStandIn, pointAtChatModel } from "./modelStandIns";
import type { PerTest } from "./perTest";
import type { Program } from "./program";
import { heardToTheEnd } from "./speech";
import { pointAtSpeechService, SttStandIn } from "./sttStandIn";

export interface MeetingProgramOptions {
  // The device folder of the file-backed audio (speakingMicrophone, twoVoiceCall).
  audio: string;
  // What the speech service answers, one text per upload in turn.
  heard: string | readonly string[];
  // The language model's script.
  answer: Parameters<ChatModelStandIn["answer"]>[0];
  // More of the program's environment.
  env?: Record<string, string>;
}

export interface MeetingProgram {
  bridge: Bridge;
  model: ChatModelStandIn;
  stt: SttStandIn;
}

export async function startMeetingProgram(held: PerTest, options: MeetingProgramOptions): Promise<MeetingProgram> {
  held.stopping.push(async () => rmSync(options.audio, { recursive: true, force: true }));
  const model = await ChatModelStandIn.start();
  held.stopping.push(() => model.stop());
  model.answer(options.answer);
  const stt = await SttStandIn.start(options.heard);
  held.stopping.push(() => stt.close());
  const bridge = (held.bridge = await Bridge.start({ fakeAudio: options.audio, env: { DISPLAY: "", ...options.env } }));
  const p = bridge.program;
  await p.call("mark_onboarding_completed");
  await p.call("mark_home_guide_seen");
  await pointAtChatModel(p, model);
  await pointAtSpeechService(p, stt);
  await p.call("mark_notice_accepted");
  return { bridge, model, stt };
}

// Starts recording a meeting into the Inbox through the stand-in speech service; its session id.
export async function startMeeting(program: Program, title: string): Promise<string> {
  const started = (await program.call("start_meeting_recording", {
    parentFolderId: "Inbox",
    title,
    recordVideo: false,
    sttProvider: "openai_stt",
    sttModel: null,
    calendarEvent: null,
  })) as { id: string };
  return started.id;
}

// Records a meeting until the audio has been heard to its end, then stops; its session id.
export async function recordMeeting(program: Program, title: string, timeout = 60_000): Promise<string> {
  const id = await startMeeting(program, title);
  await expect.poll(() => heardToTheEnd(program.lines), { timeout }).toBe(true);
  await program.call("stop_meeting_recording");
  return id;
}

export interface ProcessedMeeting {
  id: string;
  folderId: string;
  audioPath: string;
}

// Waits for the automatic processing of a stopped meeting to write its last part (the action
// items) and checks it completed.
export async function processedMeeting(program: Program, id: string): Promise<ProcessedMeeting> {
  await program.waitForLine((l) => l.event === "session-processing-completed" && (l.payload as { kind?: string }).kind === "template:builtin_action_items");
  const session = (await program.call("get_session", { sessionId: id })) as { status: string; folder_id: string; audio_path: string };
  expect(session.status).toBe("completed");
  return { id, folderId: session.folder_id, audioPath: session.audio_path };
}
