// A program that records meetings for real: file-backed audio playing speech, its meeting speech
// service and its language model on loopback stand-ins, past onboarding and the tours'
// invitation and with the recording notice accepted. The program, the stand-ins and the audio
// are ended after each test through the file's `programPerTest`.
import { rmSync } from "node:fs";
import { expect } from "vitest";
import { Bridge } from "./bridge";
import { ChatModelStandIn } from "./modelStandIns";
import type { PerTest } from "./perTest";
import type { Program } from "./program";
import { heardToTheEnd } from "./speech";
import { SttStandIn } from "./sttStandIn";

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
  await p.call("change_post_process_base_url_setting", { providerId: "custom", baseUrl: model.baseUrl() });
  await p.call("change_post_process_model_setting", { providerId: "custom", model: "m1" });
  await p.call("set_post_process_provider", { providerId: "custom" });
  await p.call("change_meeting_stt_base_url_setting", { providerId: "openai_stt", baseUrl: `${stt.url}/v1` });
  await p.call("change_meeting_stt_api_key_setting", { providerId: "openai_stt", apiKey: "stand-in-key" });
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
