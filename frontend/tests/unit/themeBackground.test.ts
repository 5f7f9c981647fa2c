// The window paints the page theme's background before the page draws (no white flash before a
// dark page); the program's table of those backgrounds is held to the front-end's themes.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { DEFAULT_THEME, THEMES } from "../../src/lib/theme";

it("gives the window every theme's background, the default first", () => {
  const source = readFileSync(join(__dirname, "../../../src/domain/settings/theme_background.cpp"), "utf8");
  const table = [...source.matchAll(/\{"([a-z]+)", "(#[0-9a-f]{6})"\}/g)].map((m) => [m[1], m[2]]);
  expect(table).toEqual(THEMES.map((t) => [t.id, t.background]));
  expect(table[0]![0]).toBe(DEFAULT_THEME);
});
