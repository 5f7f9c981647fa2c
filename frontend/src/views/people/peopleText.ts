// The small texts of the people section's rows.
import type { CommitmentEntry, Folder } from "../../gen/types";

// A date in the local short form (month abbreviated, day, year); a text that is not a date is
// shown as given.
export function shortDate(text: string, locale?: string): string {
  if (!text) return text;
  const date = new Date(/^\d{4}-\d{2}-\d{2}$/.test(text) ? `${text}T00:00:00` : text);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString(locale, { month: "short", day: "numeric", year: "numeric" });
}

// "<person> · <meeting title, else its id>[ · due <date>]".
export function commitmentSource(c: CommitmentEntry, due: (date: string) => string, locale?: string): string {
  const parts: string[] = [];
  if (c.person_name) parts.push(c.person_name);
  parts.push(c.meeting_title || c.meeting_id);
  if (c.due_date) parts.push(due(shortDate(c.due_date, locale)));
  return parts.join(" · ");
}

// The folder of a commitment's meeting: a commitment names its meeting by the meeting folder's
// own name (its last path segment), not by a session id. A meeting folder before another of
// that name; null when no folder has it.
export function commitmentFolderId(meetingId: string, folders: readonly Folder[]): string | null {
  if (!meetingId) return null;
  const named = folders.filter((f) => f.id === meetingId || f.id.endsWith(`/${meetingId}`));
  return (named.find((f) => f.kind === "meeting") ?? named[0])?.id ?? null;
}
