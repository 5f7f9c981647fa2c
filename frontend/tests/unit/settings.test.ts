// The settings pages' pure rules: key naming, ordering and display of shortcuts, the zoom card a
// stored value shows, avatar values, initials and upload checks, and the page a request opens.
import { describe, expect, it } from "vitest";
import { formatBinding, joinKeys, keyName } from "../../src/settings/keys";
import { nearestZoom } from "../../src/settings/zoom";
import { INITIALS_COLOURS, checkUpload, initials, initialsColour, initialsTextColour, nameHash, newSeed, parseAvatar } from "../../src/settings/avatar";
import { initialPage } from "../../src/settings/pages";
import { withEntry } from "../../src/settings/AppAwareEditor";

describe("key names", () => {
  it.each([
    [{ code: "F7" }, "linux", "f7"],
    [{ code: "KeyK" }, "linux", "k"],
    [{ code: "Digit4" }, "linux", "4"],
    [{ code: "Numpad4" }, "linux", "numpad 4"],
    [{ code: "NumpadAdd" }, "linux", "numpad +"],
    [{ code: "ControlLeft" }, "linux", "ctrl"],
    [{ code: "ShiftRight" }, "linux", "shift"],
    [{ code: "AltLeft" }, "macos", "option"],
    [{ code: "MetaLeft" }, "linux", "super"],
    [{ code: "MetaRight" }, "macos", "command"],
    [{ code: "Escape" }, "linux", "esc"],
    [{ code: "PageDown" }, "linux", "page down"],
    [{ code: "ContextMenu" }, "linux", "menu"],
    [{ code: "Backslash" }, "linux", "\\"],
    [{ code: "Quote" }, "linux", "'"],
    [{ code: "IntlBackslash" }, "linux", "intl backslash"],
    [{ code: "NumpadEnter" }, "linux", "numpad enter"],
    [{ key: "Meta" }, "windows", "win"],
    [{ key: "Alt" }, "macos", "option"],
    [{ key: " " }, "linux", "space"],
    [{ key: "Q" }, "linux", "q"],
    [{ keyCode: 229 }, "linux", "unknown-229"],
  ] as const)("%o on %s → %s", (event, os, want) => {
    expect(keyName(event, os)).toBe(want);
  });
});

describe("combinations", () => {
  it.each([
    [["k", "shift", "ctrl"], "ctrl+shift+k"],
    [["space", "super", "alt", "shift"], "shift+alt+super+space"],
    [["a", "b"], "a+b"],
    [["command", "option", "p"], "option+command+p"],
  ])("%j joins as %s", (captured, want) => {
    expect(joinKeys(captured)).toBe(want);
  });

  it.each([
    ["ctrl+shift+space", "Ctrl + Shift + Space"],
    ["super+f12", "Super + F12"],
    ["ctrl_left+alt_right+k", "Left Ctrl + Right Alt + K"],
    ["fn+page down", "fn + Page Down"],
    ["escape", "Escape"],
    ["ctrl++", "Ctrl + +"],
    ["", ""],
  ])("%s shows as %s", (binding, want) => {
    expect(formatBinding(binding)).toBe(want);
  });
});

it.each([
  [1.3, 1.25],
  [1, 1],
  [undefined, 1],
  [Number.NaN, 1],
  [1.05, 1],
  [1.8, 1.75],
  [3, 2],
  [0.5, 1],
])("a stored zoom of %s shows the %s card", (stored, card) => {
  expect(nearestZoom(stored)).toBe(card);
});

describe("avatars", () => {
  it.each([
    ['{"kind":"generated","style":"bottts","seed":"x1"}', { kind: "generated", style: "bottts", seed: "x1" }],
    ['{"kind":"upload","dataUrl":"data:image/png;base64,AA=="}', { kind: "upload", dataUrl: "data:image/png;base64,AA==" }],
    ['{"kind":"generated","style":"robot","seed":"x"}', { kind: "none" }],
    ["{not json", { kind: "none" }],
    ["", { kind: "none" }],
    [null, { kind: "none" }],
  ])("%s reads as %j", (text, want) => {
    expect(parseAvatar(text)).toEqual(want);
  });

  it.each([
    ["", "?"],
    ["  ada  ", "A"],
    ["Ada King Lovelace", "AL"],
    ["émile zola", "ÉZ"],
  ])("initials of %j are %s", (name, want) => {
    expect(initials(name)).toBe(want);
  });

  it("hashes the name as an unsigned 32-bit number to pick the colour", () => {
    expect(nameHash("")).toBe(0);
    expect(nameHash("ab")).toBe(97 * 31 + 98);
    const long = "x".repeat(50);
    expect(nameHash(long)).toBeGreaterThanOrEqual(0);
    expect(nameHash(long)).toBeLessThan(2 ** 32);
    expect(initialsColour("ab")).toBe(["#6366f1", "#0ea5e9", "#10b981", "#f59e0b", "#ef4444", "#ec4899", "#8b5cf6", "#14b8a6"][(97 * 31 + 98) % 8]);
  });

  it("draws the initials in white or black, whichever each colour lets be read at body size", () => {
    const luminance = (hex: string) => {
      const c = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * c[0]! + 0.7152 * c[1]! + 0.0722 * c[2]!;
    };
    const contrast = (a: string, b: string) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi! + 0.05) / (lo! + 0.05);
    };
    for (const colour of INITIALS_COLOURS) expect(contrast(colour, initialsTextColour(colour)), colour).toBeGreaterThanOrEqual(4.5);
    expect(initialsTextColour("#312e81")).toBe("#ffffff");
    expect(initialsTextColour("#0ea5e9")).toBe("#000000");
  });

  it("makes seeds of two base-36 numbers", () => {
    const values = [0.5, 0.25];
    expect(newSeed(() => values.shift()!)).toBe((2 ** 31).toString(36) + (2 ** 30).toString(36));
  });

  it.each([
    [{ type: "image/png", size: 1_048_576 }, { ok: true, ext: "png" }],
    [{ type: "image/png", size: 1_048_577 }, { ok: false, reason: "size" }],
    [{ type: "image/svg+xml", size: 10 }, { ok: true, ext: "svg" }],
    [{ type: "image/jpeg", size: 10 }, { ok: true, ext: "jpg" }],
    [{ type: "image/gif", size: 10 }, { ok: false, reason: "type" }],
  ])("an upload %j → %j", (file, want) => {
    expect(checkUpload(file)).toEqual(want);
  });
});

it.each([
  ["profile", "personal"],
  ["models", "models"],
  [null, "dictation"],
  ["nonsense", "dictation"],
])("a request for %s opens %s", (requested, page) => {
  expect(initialPage(requested)).toBe(page);
});

it("sets and removes one routing entry without touching the rest", () => {
  const record = {
    enabled: true,
    surface_routes: { chat: "a" },
    surface_themes: {},
    app_surface_overrides: { slack: "chat" },
    domain_surface_overrides: {},
    app_themes: { slack: "t" },
  };
  expect(withEntry(record, "surface_routes", "email", "b").surface_routes).toEqual({ chat: "a", email: "b" });
  expect(withEntry(record, "app_themes", "slack", "None").app_themes).toEqual({});
  expect(record.app_themes).toEqual({ slack: "t" });
});
