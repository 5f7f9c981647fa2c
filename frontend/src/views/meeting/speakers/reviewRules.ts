// The speaker review as the page keeps it, and the rules its rows and person picker follow:
// when the review asks for attention, how a label reads, which people the picker offers and
// what choosing one assigns.
import type { AttendeeSuggestion, PersonListEntry, SpeakerReview } from "../../../gen/types";
import { speakerLabel } from "../../../meeting/speakers";

export type EntryState = "matched" | "uncertain" | "unknown";

export interface ReviewEntry {
  label: string;
  suggestedName: string | null;
  suggestedSlug: string | null;
  state: EntryState;
  sampleStartMs: number;
  sampleEndMs: number;
  totalSpeechMs: number;
  enrollSafe: boolean;
  // How the suggested name was given ("manual", "enrollment", "llm", "deterministic"), if known.
  source: string | null;
}

// The text key that says how a matched speaker's name was given: only a voice match reads
// "Recognised by voice".
export function matchedTextKey(source: string | null): string {
  if (source === "enrollment") return "speakerReview.recognisedByVoice";
  if (source === "manual") return "speakerReview.namedByYou";
  return "speakerReview.namedFromMeeting";
}

export interface Review {
  entries: ReviewEntry[];
  attendeeSuggestions: AttendeeSuggestion[];
  dismissed: boolean;
}

const stateOf = (value: string): EntryState => (value === "matched" || value === "uncertain" ? value : "unknown");

export function reviewFromAnswer(answer: SpeakerReview): Review {
  return {
    entries: (answer.entries ?? []).map((e) => ({
      label: e.label,
      suggestedName: e.suggested_name ?? null,
      suggestedSlug: e.suggested_slug ?? null,
      state: stateOf(e.state),
      sampleStartMs: e.sample_start_ms,
      sampleEndMs: e.sample_end_ms,
      totalSpeechMs: e.total_speech_ms,
      enrollSafe: e.enroll_safe,
      source: e.source ?? null,
    })),
    attendeeSuggestions: answer.attendee_suggestions ?? [],
    dismissed: answer.dismissed === true,
  };
}

export const needsNaming = (entry: ReviewEntry) => entry.state === "unknown" || entry.state === "uncertain";

// Not dismissed, and someone still to be named.
export function reviewVisible(review: Review | null): boolean {
  return !!review && !review.dismissed && review.entries.some(needsNaming);
}

// The number of a "SPEAKER_<n>" label, which the row shows through its own text; null for a
// label shown as it is.
export function speakerNumber(label: string): string | null {
  const shown = speakerLabel(label);
  return label !== "" && shown !== label ? shown.slice(shown.indexOf(" ") + 1) : null;
}

// Who a choice assigns: a person of the vault, an invitee, or a new person the back end creates.
export interface Person {
  slug: string | null;
  name: string;
  email: string | null;
}

export interface PickerItem {
  value: string;
  label: string;
  group: "suggested" | "people" | "create";
  description: string | null;
  keywords: string[];
  person: Person;
}

// Invitees first (filtered by the query against name and address), then the people of the
// answer not already listed as invitees, then a create entry for a query that names nobody shown.
export function pickerItems(query: string, invitees: readonly AttendeeSuggestion[], people: readonly PersonListEntry[]): PickerItem[] {
  const q = query.trim();
  const lower = q.toLowerCase();
  const items: PickerItem[] = [];
  const inviteeSlugs = new Set<string>();
  for (const a of invitees) {
    if (a.slug) inviteeSlugs.add(a.slug);
    if (lower !== "" && !a.name.toLowerCase().includes(lower) && !a.email.toLowerCase().includes(lower)) continue;
    items.push({
      value: a.slug ?? `email:${a.email.toLowerCase()}`,
      label: a.name,
      group: "suggested",
      description: a.email,
      keywords: [a.email],
      person: { slug: a.slug ?? null, name: a.name, email: a.email },
    });
  }
  for (const p of people) {
    if (inviteeSlugs.has(p.slug)) continue;
    items.push({ value: p.slug, label: p.name, group: "people", description: null, keywords: [], person: { slug: p.slug, name: p.name, email: null } });
  }
  if (q !== "" && !items.some((item) => item.label.toLowerCase() === lower))
    items.push({ value: `create:${q}`, label: q, group: "create", description: null, keywords: [], person: { slug: null, name: q, email: null } });
  return items;
}

// The modal's footer: "Done" once nobody is left to name, else "Skip for now".
export function footerKey(review: Review | null): "done" | "skip" {
  return review && review.entries.some(needsNaming) ? "skip" : "done";
}

// What "Yes" on an uncertain speaker assigns; nothing without both a slug and a name.
export function confirmedPerson(entry: ReviewEntry): Person | null {
  if (!entry.suggestedSlug || !entry.suggestedName) return null;
  return { slug: entry.suggestedSlug, name: entry.suggestedName, email: null };
}
