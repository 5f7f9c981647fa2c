// The people section's row texts.
import { describe, expect, it } from "vitest";
import type { CommitmentEntry, Folder } from "../../src/gen/types";
import { commitmentFolderId, commitmentSource, shortDate } from "../../src/views/people/peopleText";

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

describe("a commitment's meeting folder", () => {
  const folder = (id: string, kind: Folder["kind"] = "meeting"): Folder => ({
    id,
    parent_id: id.includes("/") ? id.slice(0, id.lastIndexOf("/")) : null,
    name: id.slice(id.lastIndexOf("/") + 1),
    icon: null,
    cover: null,
    cover_position: 0,
    position: 0,
    kind,
    created_at: "",
    updated_at: "",
  });
  const folders = [folder("Work", "regular"), folder("Work/2026-03-02 Weekly"), folder("Inbox/Weekly", "regular"), folder("Team/Weekly")];
  it.each([
    ["a folder below others, by its own name", "2026-03-02 Weekly", "Work/2026-03-02 Weekly"],
    ["a meeting folder before another folder of that name", "Weekly", "Team/Weekly"],
    ["no folder of that name", "2026-01-01 Other", null],
    ["no name", "", null],
    ["not a part of a name", "Weekly Sync", null],
  ])("%s", (_, meetingId, expected) => {
    expect(commitmentFolderId(meetingId, folders)).toBe(expected);
  });
});
