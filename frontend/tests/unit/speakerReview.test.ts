// Speaker review: the queue of sessions waiting for names, when a review asks for attention,
// how labels read, what the person picker offers and what a choice assigns.
import { beforeEach, describe, expect, it } from "vitest";
import type { AttendeeSuggestion, PersonListEntry, SpeakerReview } from "../../src/gen/types";
import { useSpeakerReviewQueue } from "../../src/stores/speakerReviewQueue";
import {
  matchedTextKey,
  confirmedPerson,
  footerKey,
  pickerItems,
  reviewFromAnswer,
  reviewVisible,
  speakerNumber,
} from "../../src/views/meeting/speakers/reviewRules";
import type { Review, ReviewEntry } from "../../src/views/meeting/speakers/reviewRules";

type Step = ["need" | "enter" | "leave", string] | ["close"];

const run = (steps: Step[]) => {
  const q = useSpeakerReviewQueue.getState();
  for (const step of steps) {
    if (step[0] === "need") q.markNeedsReview(step[1]);
    else if (step[0] === "enter") q.enterMeeting(step[1]);
    else if (step[0] === "leave") q.leaveMeeting(step[1]);
    else q.close();
  }
  const { pending, openSessionId, activeMeetingId } = useSpeakerReviewQueue.getState();
  return { pending, open: openSessionId, active: activeMeetingId };
};

describe("review queue", () => {
  beforeEach(() => useSpeakerReviewQueue.getState().reset());

  it.each<[string, Step[], { pending: string[]; open: string | null; active: string | null }]>([
    ["a request for a meeting not shown only queues it", [["need", "a"]], { pending: ["a"], open: null, active: null }],
    ["two requests queue it once", [["need", "a"], ["need", "a"]], { pending: ["a"], open: null, active: null }],
    ["opening the queued meeting opens its modal", [["need", "a"], ["enter", "a"]], { pending: [], open: "a", active: "a" }],
    ["a request for the meeting shown opens at once", [["enter", "a"], ["need", "a"]], { pending: [], open: "a", active: "a" }],
    ["a modal still open makes the shown meeting's request wait", [["enter", "b"], ["need", "b"], ["enter", "a"], ["need", "a"]], { pending: ["a"], open: "b", active: "a" }],
    ["one modal at a time: another meeting's request waits", [["enter", "a"], ["need", "a"], ["need", "b"]], { pending: ["b"], open: "a", active: "a" }],
    ["leaving the meeting closes its modal", [["enter", "a"], ["need", "a"], ["leave", "a"]], { pending: [], open: null, active: null }],
    ["leaving another meeting changes nothing", [["enter", "a"], ["need", "a"], ["leave", "b"]], { pending: [], open: "a", active: "a" }],
    ["once opened a session stays out of the queue", [["enter", "a"], ["need", "a"], ["close"], ["need", "a"], ["leave", "a"], ["enter", "a"]], { pending: [], open: null, active: "a" }],
  ])("%s", (_name, steps, expected) => {
    expect(run(steps)).toEqual(expected);
  });

  it("counts the assignments per session, and forgets everything on reset", () => {
    const q = useSpeakerReviewQueue.getState();
    q.noteRelabelled("a");
    q.noteRelabelled("a");
    expect(useSpeakerReviewQueue.getState().relabelled).toEqual({ a: 2 });
    q.markNeedsReview("b");
    q.reset();
    expect(run([])).toEqual({ pending: [], open: null, active: null });
    expect(useSpeakerReviewQueue.getState().relabelled).toEqual({});
  });
});

const entry = (over: Partial<ReviewEntry> = {}): ReviewEntry => ({
  label: "SPEAKER_1",
  suggestedName: null,
  suggestedSlug: null,
  state: "unknown",
  sampleStartMs: 0,
  sampleEndMs: 5000,
  totalSpeechMs: 9000,
  enrollSafe: true,
  source: null,
  ...over,
});
const review = (entries: ReviewEntry[], dismissed = false): Review => ({ entries, attendeeSuggestions: [], dismissed });

describe("review", () => {
  it("reads the back end's answer into the page's form", () => {
    const answer: SpeakerReview = {
      session_id: "s1",
      entries: [
        { label: "Ada", suggested_name: "Ada", suggested_slug: "ada", state: "uncertain", sample_start_ms: 100, sample_end_ms: 900, total_speech_ms: 2000, enroll_safe: false, source: "enrollment" },
        { label: "SPEAKER_2", suggested_name: null, suggested_slug: null, state: "odd", sample_start_ms: 0, sample_end_ms: 0, total_speech_ms: 0, enroll_safe: true, source: null },
      ],
      attendee_suggestions: [{ slug: null, name: "Bo", email: "bo@example.com" }],
      dismissed: false,
    };
    const r = reviewFromAnswer(answer);
    expect(r.entries[0]).toEqual({ label: "Ada", suggestedName: "Ada", suggestedSlug: "ada", state: "uncertain", sampleStartMs: 100, sampleEndMs: 900, totalSpeechMs: 2000, enrollSafe: false, source: "enrollment" });
    // a state the page does not know asks for a name
    expect(r.entries[1].state).toBe("unknown");
    expect(r.attendeeSuggestions).toEqual(answer.attendee_suggestions);
  });

  it.each([
    ["enrollment", "speakerReview.recognisedByVoice"],
    ["manual", "speakerReview.namedByYou"],
    ["llm", "speakerReview.namedFromMeeting"],
    ["deterministic", "speakerReview.namedFromMeeting"],
    [null, "speakerReview.namedFromMeeting"],
  ])("a name given by %s reads %s", (source, key) => {
    expect(matchedTextKey(source)).toBe(key);
  });

  it.each<[string, Review | null, boolean, "done" | "skip"]>([
    ["nothing loaded", null, false, "done"],
    ["an unknown speaker", review([entry()]), true, "skip"],
    ["an uncertain speaker", review([entry({ state: "uncertain" })]), true, "skip"],
    ["only voice matches", review([entry({ state: "matched" })]), false, "done"],
    ["dismissed", review([entry()], true), false, "skip"],
    ["no speakers", review([]), false, "done"],
  ])("%s: visible %s, footer %s", (_name, r, visible, footer) => {
    expect(reviewVisible(r)).toBe(visible);
    expect(footerKey(r)).toBe(footer);
  });

  it.each([
    ["SPEAKER_2", "2"],
    ["speaker_10", "10"],
    ["Speaker_2", null],
    ["SPEAKER_", null],
    ["Ada Lovelace", null],
    ["", null],
  ])("label %j has number %j", (label, number) => {
    expect(speakerNumber(label)).toBe(number);
  });

  it("confirms an uncertain guess only with both its slug and its name", () => {
    expect(confirmedPerson(entry({ suggestedSlug: "ada", suggestedName: "Ada" }))).toEqual({ slug: "ada", name: "Ada", email: null });
    expect(confirmedPerson(entry({ suggestedSlug: null, suggestedName: "Ada" }))).toBeNull();
    expect(confirmedPerson(entry({ suggestedSlug: "ada", suggestedName: "" }))).toBeNull();
  });
});

describe("person picker", () => {
  const invitees: AttendeeSuggestion[] = [
    { slug: "ada", name: "Ada Lovelace", email: "ada@example.com" },
    { slug: null, name: "Bo Lind", email: "Bo@Example.com" },
  ];
  const person = (slug: string, name: string): PersonListEntry => ({ slug, name, meeting_count: 1, last_seen: "2026-01-01" });
  const people = [person("ada", "Ada Lovelace"), person("grace", "Grace Hopper")];
  const shown = (query: string, p = people) => pickerItems(query, invitees, p).map((i) => [i.group, i.label, i.value]);

  it.each<[string, string, PersonListEntry[], string[][]]>([
    [
      "no query: invitees first, then the people not invited",
      "",
      people,
      [
        ["suggested", "Ada Lovelace", "ada"],
        ["suggested", "Bo Lind", "email:bo@example.com"],
        ["people", "Grace Hopper", "grace"],
      ],
    ],
    ["an invitee found by address", "bo@", [], [["suggested", "Bo Lind", "email:bo@example.com"], ["create", "bo@", "create:bo@"]]],
    ["a name shown in another case offers no create entry", "  grace hopper ", [person("grace", "Grace Hopper")], [["people", "Grace Hopper", "grace"]]],
    ["a new name offers to create it, trimmed", " Lin Yu ", [], [["create", "Lin Yu", "create:Lin Yu"]]],
  ])("%s", (_name, query, answer, expected) => {
    expect(shown(query, answer)).toEqual(expected);
  });

  it("assigns what each kind of item stands for", () => {
    const items = pickerItems("x", [{ slug: null, name: "Xu", email: "xu@example.com" }], [person("xia", "Xia")]);
    expect(items.map((i) => i.person)).toEqual([
      { slug: null, name: "Xu", email: "xu@example.com" },
      { slug: "xia", name: "Xia", email: null },
      { slug: null, name: "x", email: null },
    ]);
  });
});
