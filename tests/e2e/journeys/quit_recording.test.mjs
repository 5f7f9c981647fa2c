// A person quits the program while a meeting records (Ctrl+Q in the main window): what was said
// until then is kept, and the next start offers the meeting to be transcribed again.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { eventually, journey, pastOnboarding, startMeeting, startSpeechStandIn, useSpeechServer, writeSpeechHost } from "../desktop.mjs";

const SAID = "The harbour survey starts on Monday.";
const speakingHost = mkdtempSync(path.join(tmpdir(), "vellumio-speech-host-"));
await writeSpeechHost(speakingHost, { microphone: SAID });

// The seconds of audio in a WAV file as ffprobe reads its header.
function seconds(file) {
  const probed = spawnSync("ffprobe", ["-v", "error", "-show_entries", "stream=duration", "-of", "json", file]);
  assert.equal(probed.status, 0, String(probed.stderr));
  return Number(JSON.parse(String(probed.stdout)).streams[0]?.duration);
}

journey("a meeting recording when the program quits keeps what was said, and is transcribed again after the next start", async ({ s, desktop }) => {
  const speech = await startSpeechStandIn({ text: SAID });
  try {
    await pastOnboarding(s);
    await useSpeechServer(s, { baseUrl: speech.baseUrl });
    const started = await startMeeting(s, "Inbox", "Harbour call");
    assert.equal(typeof started?.id, "string", JSON.stringify(started));
    const mic = await eventually("the microphone stem", () => /Started shared microphone capture to '([^']+)'/.exec(s.log())?.[1]);
    await eventually("four seconds recorded", () => existsSync(mic) && statSync(mic).size >= 4 * 48_000 * 4, 60_000, 250);

    await desktop.activate(await desktop.windowOfPage(s));
    await desktop.key("ctrl+q");
    await eventually("the program ended", () => s.pids().length === 0, 30_000);
    const kept = seconds(mic);
    assert.ok(kept >= 4, `the microphone's file says ${kept} s`);

    s.keep = true;
    await s.stop();
    const again = await desktop.session({ root: s.root, audio: speakingHost });
    try {
      await pastOnboarding(again);
      const session = await again.invoke("get_meeting_session", { sessionId: started.id });
      assert.equal(session?.status, "failed", JSON.stringify(session));
      await again.invoke("retranscribe_session", { sessionId: started.id });
      const segments = await eventually(
        "the transcript made again",
        async () => {
          const got = await again.invoke("get_meeting_transcript_segments", { sessionId: started.id });
          return Array.isArray(got) && got.some((seg) => /harbour survey/i.test(seg.text ?? "")) ? got : null;
        },
        120_000,
        500,
      );
      assert.ok(segments.length > 0);
    } finally {
      await again.stop();
    }
  } finally {
    await speech.close();
  }
}, { session: { audio: speakingHost } });
