// The small texts of the people section's rows.
import type { CommitmentEntry } from "../../gen/types";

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
