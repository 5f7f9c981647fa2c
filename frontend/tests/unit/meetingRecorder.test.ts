// The meeting recorder's rules (clocks, speakers, pinning, the transcript it keeps, warnings,
// the model it names) and its scratchpad saver.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NotesSaver, SAVE_DELAY_MS } from "../../src/meeting-recorder/notesSaver";
import {
  afterCaptureHealth,
  appendSegment,
  formatClock,
  formatPillClock,
  KEPT_SEGMENTS,
  modelLabel,
  notesSection,
  pinLastSaid,
  replaceSegments,
  speakerColour,
  speakerHash,
  speakerLabel,
  summaryAge,
  warningText,
} from "../../src/meeting-recorder/recorderRules";
import type { RecorderSegment, RecorderWarning } from "../../src/meeting-recorder/recorderRules";

describe("clocks", () => {
  it.each([
    [0, "00:00", "00:00"],
    [59, "00:59", "00:59"],
    [3599, "59:59", "59:59"],
    [65 * 60, "1:05:00", "05:00"],
    [10 * 3600 + 61, "10:01:01", "01:01"],
  ])("%i s → header %s, pill %s", (seconds, header, pill) => {
    expect(formatClock(seconds)).toBe(header);
    expect(formatPillClock(seconds)).toBe(pill);
  });
});

describe("speakers", () => {
  it.each([
    ["", "Speaker"],
    ["SPEAKER_3", "Speaker 3"],
    ["speaker_12", "Speaker 12"],
    ["participant_2", "P2"],
    ["Speaker_3", "Speaker_3"],
    ["aNNA", "Anna"],
  ])("label of %j is %j", (name, want) => {
    expect(speakerLabel(name)).toEqual({ kind: "text", text: want });
  });

  it.each(["user", "You", "YOU"])("%j is you", (name) => {
    expect(speakerLabel(name)).toEqual({ kind: "you" });
  });

  // Expected values computed apart from the code: 5381, then h × 33 + unit over UTF-16 units,
  // wrapped to 32-bit signed.
  it.each([
    ["Ann", 193451522, "s2"],
    ["alice", 253185475, "s1"],
    ["Zoë", 193478905, "s1"],
    ["Speaker 😀", -580006227, "s3"],
    ["Alexandra Konstantinopoulou", 21968817, "s3"],
    ["SPEAKER_x", -410135897, "s5"],
    [" Ann ", 174561058, "s4"],
  ])("hash of %j is %i, class %s", (name, hash, colour) => {
    expect(speakerHash(name)).toBe(hash);
    expect(speakerColour(name)).toBe(colour);
  });

  it.each([
    ["SPEAKER_7", "s1"],
    ["speaker_0", "s0"],
    ["participant_11", "s5"],
    [" Me ", "me"],
    ["USER", "me"],
    ["you", "me"],
  ])("numbered and own names: %j → %s", (name, colour) => {
    expect(speakerColour(name)).toBe(colour);
  });
});

const seg = (id: string, text: string, start_time_ms = 0): RecorderSegment => ({ id, text, speaker: null, start_time_ms });

describe("pinning", () => {
  it.each([
    ["", seg("1", "  hello there "), "> [00:00] hello there\n"],
    ["first\n\n  ", seg("1", "next", 61_500), "first\n> [01:01] next\n"],
    ["a", seg("1", "late", 3_725_000), "a\n> [1:02:05] late\n"],
  ])("notes %j + %j", (notes, last, want) => {
    expect(pinLastSaid(notes, last)).toBe(want);
  });

  it("pins nothing without a spoken text", () => {
    expect(pinLastSaid("x", seg("1", "   "))).toBeNull();
    expect(pinLastSaid("x", undefined)).toBeNull();
  });
});

describe("transcript", () => {
  it("ignores a held id and keeps the last 200", () => {
    let held: readonly RecorderSegment[] = [];
    for (let i = 0; i < KEPT_SEGMENTS; i++) held = appendSegment(held, seg(String(i), `t${i}`));
    expect(appendSegment(held, seg("5", "again"))).toBe(held);
    const next = appendSegment(held, seg("new", "201st"));
    expect(next).toHaveLength(KEPT_SEGMENTS);
    expect([next[0]!.id, next[KEPT_SEGMENTS - 1]!.id]).toEqual(["1", "new"]);
  });

  it("keeps the held list when the read one is the same", () => {
    const held = [seg("1", "a"), seg("2", "b")];
    expect(replaceSegments(held, [seg("1", "a"), seg("2", "b")])).toBe(held);
    expect(replaceSegments(held, [seg("1", "a"), seg("2", "B")])).toEqual([seg("1", "a"), seg("2", "B")]);
  });
});

describe("warnings", () => {
  it.each([
    [{ kind: "capture", issues: ["mic_dead", "system_audio_dead"] }, "meetingRecorder.captureHealth.systemDead"],
    [{ kind: "capture", issues: ["mic_dead", "mic_capture_failed"] }, "meetingRecorder.captureHealth.micFailed"],
    [{ kind: "capture", issues: ["odd"] }, "meetingRecorder.captureHealth.micSilent"],
    [{ kind: "capture", issues: ["mic_stalled"] }, "meetingRecorder.captureHealth.micStalled"],
    [{ kind: "system_audio_lost", reason: "starved" }, "meetingRecorder.systemAudioLost.starvedNotice"],
    [{ kind: "system_audio_lost", reason: "device_gone" }, "meetingRecorder.systemAudioLost.notice"],
  ] as const)("%j → %s", (warning, key) => {
    expect(warningText(warning as never).key).toBe(key);
  });

  it("takes back a stalled microphone's warning once it records again, and only that one", () => {
    const stalled: RecorderWarning = { kind: "capture", issues: ["mic_stalled"] };
    const systemDead: RecorderWarning = { kind: "capture", issues: ["system_audio_dead"] };
    const low: RecorderWarning = { kind: "low", volume: 0.2 };
    expect(afterCaptureHealth(null, ["mic_stalled"])).toEqual(stalled);
    expect(afterCaptureHealth(stalled, [])).toBeNull();
    expect(afterCaptureHealth(systemDead, [])).toBe(systemDead);
    expect(afterCaptureHealth(low, [])).toBe(low);
    expect(afterCaptureHealth(null, [])).toBeNull();
  });

  it("gives percentages and whole hours", () => {
    expect(warningText({ kind: "boosted", from: 0.234, to: 0.755 }).values).toEqual({ from: 23, to: 76 });
    expect(warningText({ kind: "low", volume: 0.3 }).values).toEqual({ percent: 30 });
    expect(warningText({ kind: "running_long", elapsedHours: 3.9 }).values).toEqual({ hours: 3 });
  });
});

describe("summary age", () => {
  const at = "2025-03-01T10:00:00Z";
  it.each([
    [89, { unit: "seconds", value: 89 }],
    [90, { unit: "minutes", value: 2 }],
    [149, { unit: "minutes", value: 2 }],
    [150, { unit: "minutes", value: 3 }],
  ])("%i s", (seconds, want) => {
    expect(summaryAge(at, Date.parse(at) + seconds * 1000)).toEqual(want);
  });
});

describe("model label", () => {
  const m = (id: string, over: Partial<{ is_downloaded: boolean; accuracy_score: number; is_recommended: boolean; meeting_capable: boolean }> = {}) => ({
    id,
    is_downloaded: true,
    accuracy_score: 0.5,
    is_recommended: false,
    meeting_capable: true,
    ...over,
  });
  const models = [m("small", { accuracy_score: 0.9 }), m("rec", { is_recommended: true, accuracy_score: 0.6 }), m("dict", { meeting_capable: false }), m("gone", { is_downloaded: false, is_recommended: true })];
  it.each([
    [{ meeting_stt_provider_id: "deepgram", meeting_stt_models: { deepgram: "nova-3" } }, "nova-3"],
    [{ meeting_stt_provider_id: "groq" }, ""],
    [{ meeting_stt_provider_id: "local_batch", meeting_transcription_model: "small" }, "small"],
    [{ meeting_transcription_model: "dict", selected_model: "small" }, "rec"],
    [{ selected_model: "small" }, "small"],
    [{ selected_model: "dict" }, "rec"],
  ])("%j → %j", (settings, want) => {
    expect(modelLabel(settings, models)).toBe(want);
  });
});

describe("the scratchpad's notes in the meeting body", () => {
  it.each([
    ["no Notes heading", "## Summary\n\nS\n", ""],
    ["an empty section", "## Summary\n\nS\n\n## Notes\n", ""],
    ["up to the next level-2 heading", "## Notes\n\nAgenda\n### Costs\nPier\n\n## Action Items\n\n- [ ] Call\n", "Agenda\n### Costs\nPier"],
    ["the first Notes section only", "## Notes\nOne\n## Other\nx\n## Notes\nTwo", "One"],
    ["CRLF line ends and a heading with blanks around it", "## Notes  \r\n\r\nAgenda\r\n", "Agenda"],
  ])("%s", (_what, body, notes) => {
    expect(notesSection(body)).toBe(notes);
  });
});

describe("scratchpad saver", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("is idle for a recording only with nothing waiting or on its way", async () => {
    const { saver, finish } = harness();
    expect(saver.idle("s1")).toBe(true);
    saver.edit("s1", "a");
    expect(saver.idle("s1")).toBe(false);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(saver.idle("s1")).toBe(false);
    await finish();
    expect(saver.idle("s1")).toBe(true);
  });

  function harness() {
    const sent: [string, string][] = [];
    const waiting: (() => void)[] = [];
    const statuses: string[] = [];
    const saver = new NotesSaver(
      (id, notes) => {
        sent.push([id, notes]);
        return new Promise<void>((resolve) => waiting.push(resolve));
      },
      (_id, status) => statuses.push(status),
    );
    const finish = async () => {
      waiting.shift()?.();
      await vi.advanceTimersByTimeAsync(0);
    };
    return { saver, sent, statuses, finish };
  }

  it("saves a second after the last edit, one save in flight, coalesced to the latest text", async () => {
    const { saver, sent, statuses, finish } = harness();
    saver.edit("s1", "a");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 1);
    saver.edit("s1", "ab");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(sent).toEqual([["s1", "ab"]]);
    // Two more edits land while the first save travels: only the latest follows it.
    saver.edit("s1", "abc");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    saver.edit("s1", "abcd");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(sent).toHaveLength(1);
    await finish();
    expect(sent).toEqual([["s1", "ab"], ["s1", "abcd"]]);
    await finish();
    expect(statuses).toEqual(["saving", "saving", "saved"]);
  });

  it("sends what is pending at once when the page goes away", () => {
    const { saver, sent } = harness();
    saver.edit("s1", "typed");
    saver.unload();
    expect(sent).toEqual([["s1", "typed"]]);
    vi.advanceTimersByTime(5 * SAVE_DELAY_MS);
    expect(sent).toHaveLength(1);
  });

  it("sends another recording's pending text when the recording changes", () => {
    const { saver, sent } = harness();
    saver.edit("s1", "old");
    saver.edit("s2", "new");
    expect(sent).toEqual([["s1", "old"]]);
  });
});
