// The dictation history's small texts: an entry's date, the player's times and the played
// share of its slider.
import { describe, expect, it } from "vitest";
import { clockTime, entryDate, playedShare } from "../../src/views/dictation/dictationText";

describe("entry dates", () => {
  const noon = Date.UTC(2026, 2, 9, 12, 5) / 1000;
  const shown = new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric", year: "numeric", hour: "2-digit", minute: "2-digit" }).format(
    new Date(noon * 1000),
  );
  it.each([
    ["seconds as a number", noon, shown],
    ["seconds as text", ` ${noon} `, shown],
    ["text that is no number", "yesterday", "yesterday"],
    ["blank text", "", ""],
    ["no value", null, ""],
  ])("%s", (_, timestamp, expected) => {
    expect(entryDate(timestamp, "en-US")).toBe(expected);
  });

  it("follows the interface language", () => {
    expect(entryDate(noon, "de-DE")).toContain("März");
    expect(entryDate(noon, "en-US")).toContain("March");
  });
});

describe("player times", () => {
  it.each([
    [0, "0:00"],
    [0.99, "0:00"],
    [9.5, "0:09"],
    [61, "1:01"],
    [754.2, "12:34"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
    [-3, "0:00"],
  ])("%d s shows as %s", (seconds, expected) => {
    expect(clockTime(seconds)).toBe(expected);
  });

  it.each([
    ["half way", 5, 10, 0.5],
    ["within 0.1 s of the end", 9.95, 10, 1],
    ["past the end", 12, 10, 1],
    ["unknown length", 3, 0, 0],
    ["a length still unknown to the element", 3, Number.NaN, 0],
  ])("%s", (_, position, duration, expected) => {
    expect(playedShare(position, duration)).toBe(expected);
  });
});
