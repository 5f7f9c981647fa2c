// A meeting transcribed by a cloud speech service on 127.0.0.1 that stops answering while the
// meeting records, or cannot be reached at all, as a person meets it on the meeting page: what
// the live pass wrote stays, the page says what went wrong and what to do, and once the service
// is back the recording is transcribed whole; or that answers the live pass only after the
// meeting was transcribed whole, which then keeps its transcript.
import assert from "node:assert/strict";
import path from "node:path";

import { eventually, joinWavs, journey, pastOnboarding, shown, silenceWav, speechWav, startMeeting, startSpeechStandIn, useSpeechServer, writeSpeechHost } from "../desktop.mjs";

const FIRST = "The pier review starts with the east pilings.";
const SECOND = "Alice will send the tide tables by Friday.";

const transcriptText = (s) => s.run("return [...document.querySelectorAll('[data-testid=transcript-text]')].map((e) => e.innerText).join(' | ');");
const barText = (s) => s.run("return document.querySelector('[data-testid=processing-bar]')?.innerText ?? null;");
const barState = (s) => s.run("return document.querySelector('[data-testid=processing-bar]')?.dataset.state ?? null;");

// Two sentences with a pause between them: two live chunks, one request each.
const twoSentenceHost = async (artifacts) =>
  writeSpeechHost(path.join(artifacts, "audio"), { microphone: joinWavs(await speechWav(FIRST), silenceWav(2500), await speechWav(SECOND)) });

// A meeting "Pier review" transcribed by the speech stand-in `speech`, set up through the window,
// started and watched on its page; what its start answered.
async function meetingWatchedOnItsPage(s, speech) {
  await pastOnboarding(s);
  await useSpeechServer(s, { baseUrl: speech.baseUrl });
  const started = await startMeeting(s, "Inbox", "Pier review");
  assert.equal(typeof started?.id, "string", JSON.stringify(started));
  await s.invoke("plugin:event|emit", { event: "quickask://open", payload: { kind: "meeting", id: started.id } });
  await eventually("the meeting page", () => shown(s, "meeting-page"), 60_000);
  return started;
}

journey(
  "a speech service that goes down mid-meeting keeps the live lines on the page, says what to do, and transcribes the meeting whole once it is back",
  async ({ s }) => {
    // Answers the first request (the first sentence, live), then fails every request until it
    // is back; back, it hears the whole recording.
    const service = { answered: 0, back: false };
    const speech = await startSpeechStandIn({
      text: () => {
        if (service.back) return `${FIRST} ${SECOND}`;
        if (service.answered++ === 0) return FIRST;
        throw new Error("the speech service is down");
      },
    });
    const asked = () => speech.asked("/v1/audio/transcriptions").length;
    try {
      const started = await meetingWatchedOnItsPage(s, speech);
      await eventually("the first sentence on the page, live", async () => (await transcriptText(s)).includes(FIRST), 90_000);
      await eventually("the second sentence refused by the service", () => asked() >= 2, 90_000);
      await s.invoke("stop_meeting_recording", {});

      // The batch pass is refused too: the meeting's transcription stops, and says why.
      await eventually("the transcription stopped", async () => (await s.invoke("get_session", { sessionId: started.id }))?.status === "failed", 120_000);
      await eventually("the failed bar", async () => (await barState(s)) === "failed", 30_000);
      const said = await barText(s);
      assert.match(said, /OpenAI transcription failed with status 500/, said);
      // A service that is down is worth trying again later; no model is there to fall back on.
      assert.match(said, /the service is not answering as it should: try again in a few minutes/, said);
      assert.match(said, /transcribe the meeting again/, said);
      await eventually("what the live pass wrote, still on the page", async () => (await transcriptText(s)).includes(FIRST), 30_000).catch(async (error) => {
        error.message += `: the page shows ${JSON.stringify(await transcriptText(s))}`;
        throw error;
      });
      const kept = await s.invoke("get_meeting_transcript_segments", { sessionId: started.id });
      assert.ok(kept.some((seg) => seg.text.includes(FIRST)), JSON.stringify(kept));

      // The service is back: the bar's Retry transcribes the recording whole.
      service.back = true;
      const before = asked();
      await s.click("//*[@data-testid='processing-retry']");
      await s.click("//*[@data-testid='redo-confirm']");
      await eventually("the recording sent again", () => asked() > before, 90_000);
      await eventually("the session completed", async () => (await s.invoke("get_session", { sessionId: started.id }))?.status === "completed", 120_000);
      await eventually("both sentences on the page", async () => {
        const shownText = await transcriptText(s);
        return shownText.includes(FIRST) && shownText.includes(SECOND);
      }, 60_000).catch(async (error) => {
        error.message += `: the page shows ${JSON.stringify(await transcriptText(s))}`;
        throw error;
      });
    } finally {
      await speech.close();
    }
  },
  { session: async (artifacts) => ({ audio: await twoSentenceHost(artifacts) }), timeout: 420_000 },
);

journey(
  "a speech service that cannot be reached at all says so and what to check, and keeps the recording to transcribe again",
  async ({ s }) => {
    // The address of a service that is not there: a stand-in closed before the meeting.
    const gone = await startSpeechStandIn({ text: FIRST });
    await gone.close();
    await pastOnboarding(s);
    await useSpeechServer(s, { baseUrl: gone.baseUrl });
    const started = await startMeeting(s, "Inbox", "Pier review");
    assert.equal(typeof started?.id, "string", JSON.stringify(started));
    await s.invoke("plugin:event|emit", { event: "quickask://open", payload: { kind: "meeting", id: started.id } });
    await eventually("the meeting page", () => shown(s, "meeting-page"), 60_000);
    await eventually("a live chunk refused", () => /Cloud STT \(openai_stt\) failed/.test(s.log()), 90_000);
    await s.invoke("stop_meeting_recording", {});

    await eventually("the transcription stopped", async () => (await s.invoke("get_session", { sessionId: started.id }))?.status === "failed", 120_000);
    await eventually("the failed bar", async () => (await barState(s)) === "failed", 30_000);
    const said = await barText(s);
    assert.match(said, /the service cannot be reached: check the network connection and the service's address, then try again/, said);
    // The recording itself is kept, for the Retry the bar offers.
    const session = await s.invoke("get_session", { sessionId: started.id });
    assert.ok(session?.audio_path, JSON.stringify(session));
    assert.equal(await shown(s, "processing-retry"), true);
  },
  { session: async (artifacts) => ({ audio: await twoSentenceHost(artifacts) }), timeout: 300_000 },
);

journey(
  "a speech service that holds the live lines past the meeting's end: the meeting's transcript is the whole recording's, with no late live line in it",
  async ({ s }) => {
    // Live chunks (the program's own chunk files) are held until the test lets them go; the
    // whole recording, sent after the meeting, is answered at once.
    const held = { asked: 0, answered: 0, release: null };
    const released = new Promise((resolve) => (held.release = resolve));
    const speech = await startSpeechStandIn({
      text: async (fields, entry) => {
        if (!entry.body.includes("vellumio-vad-chunk-")) return `${FIRST} ${SECOND}`;
        held.asked++;
        await released;
        held.answered++;
        return "A late live line.";
      },
    });
    try {
      const started = await meetingWatchedOnItsPage(s, speech);
      await eventually("the first sentence sent live", () => held.asked >= 1, 90_000);
      await s.invoke("stop_meeting_recording", {});

      // The meeting's end stops waiting for the live pass and transcribes the recording whole.
      await eventually("the session completed", async () => (await s.invoke("get_session", { sessionId: started.id }))?.status === "completed", 180_000);
      await eventually("both sentences on the page", async () => {
        const shownText = await transcriptText(s);
        return shownText.includes(FIRST) && shownText.includes(SECOND);
      }, 60_000);

      // The service answers the live chunks at last: nothing of them joins the transcript.
      held.release();
      const late = async () => (await s.invoke("get_meeting_transcript_segments", { sessionId: started.id })).some((seg) => seg.text.includes("late live line"));
      await eventually("the live pass done with its answers", async () => held.answered >= 1 && ((await late()) || s.log().includes("was given up when the meeting stopped")), 60_000);
      assert.equal(await late(), false, JSON.stringify(await s.invoke("get_meeting_transcript_segments", { sessionId: started.id })));
      assert.doesNotMatch(await transcriptText(s), /late live line/);
    } finally {
      held.release?.();
      await speech.close();
    }
  },
  { session: async (artifacts) => ({ audio: await twoSentenceHost(artifacts) }), timeout: 420_000 },
);
