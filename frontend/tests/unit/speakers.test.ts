// Transcript speakers: labels, the user's own lines, initials and the avatar colour class.
import { describe, expect, it } from "vitest";
import { hash31, isUserSpeaker, speakerColourClass, speakerInitials, speakerLabel } from "../../src/meeting/speakers";

describe("speakers", () => {
  it.each([
    ["", "Speaker"],
    ["SPEAKER_2", "Speaker 2"],
    ["speaker_03", "Speaker 03"],
    ["Speaker_2", "Speaker_2"],
    ["Ada Lovelace", "Ada Lovelace"],
  ])("label of %j", (raw, label) => {
    expect(speakerLabel(raw)).toBe(label);
  });

  it.each([
    ["me", true],
    ["ME", true],
    ["You", true],
    ["you", false],
    ["Meg", false],
  ])("%j is the user: %s", (raw, user) => {
    expect(isUserSpeaker(raw)).toBe(user);
  });

  it.each([
    ["  ", "?"],
    ["ada", "AD"],
    ["Ada King Lovelace", "AL"],
    ["Élodie", "ÉL"],
  ])("initials of %j", (name, initials) => {
    expect(speakerInitials(name)).toBe(initials);
  });

  // Fixed names give fixed classes; the hash wraps as a signed 32-bit integer.
  it.each([
    ["", 0, 1],
    ["me", 3480, 1],
    ["Alice", 63350368, 4],
    ["SPEAKER_00", 2068250208, 4],
    ["SPEAKER_01", 2068250209, 5],
    ["Zoë Müller", -1250917338, 4],
    ["a very long speaker name that wraps the hash around several times", -1915965987, 3],
  ])("colour of %j", (name, hash, colour) => {
    expect(hash31(name)).toBe(hash);
    expect(speakerColourClass(name)).toBe(colour);
  });
});
