import { describe, expect, it } from "vitest";
import { THEMES, themeAttribute } from "../../src/lib/theme";

describe("theme attribute", () => {
  it.each([
    ["midnight", "midnight"],
    ["vellumio", "vellumio"],
    ["rose", "rose"],
    ["studio", null],
    ["", null],
    ["nope", null],
    ["Midnight", null],
    [undefined, null],
    [42, null],
  ])("%j → %j", (id, attribute) => {
    expect(themeAttribute(id)).toBe(attribute);
  });

  it("has eleven themes with distinct ids", () => {
    expect(new Set(THEMES.map((t) => t.id)).size).toBe(11);
  });
});
