// The people section's row texts.
import { describe, expect, it } from "vitest";
import type { CommitmentEntry } from "../../src/gen/types";
import { commitmentSource, shortDate } from "../../src/views/people/peopleText";

const commitment = (over: Partial<CommitmentEntry>): CommitmentEntry => ({
  id: 1,
  item_id: "i1",
  meeting_id: "2026-03-02-weekly",
  meeting_title: null,
  meeting_date: null,
  person_slug: null,
  person_name: null,
  text: "Send the deck",
  status: "open",
  due_date: null,
  commitment_type: "action_item",
  created_at: "",
  ...over,
});

describe("people row texts", () => {
  const due = (date: string) => `due ${date}`;
  it.each([
    ["no title: the meeting id", {}, "2026-03-02-weekly"],
    ["person and title", { person_name: "Ali", meeting_title: "Weekly" }, "Ali · Weekly"],
    ["a due date", { meeting_title: "Weekly", due_date: "2026-03-09" }, "Weekly · due Mar 9, 2026"],
  ])("%s", (_, over, expected) => {
    expect(commitmentSource(commitment(over), due, "en-US")).toBe(expected);
  });

  it.each([
    ["2026-03-09", "Mar 9, 2026"],
    ["next week", "next week"],
    ["", ""],
  ])("shows %j as %j", (text, expected) => {
    expect(shortDate(text, "en-US")).toBe(expected);
  });
});
