// Shortcut keys as the page-side capture names them, orders them and shows them. Names follow
// the physical key (so a layout does not change a stored binding); the back end parses the
// joined names.

export type Os = "linux" | "windows" | "macos" | "unknown";

const MODIFIER_ORDER = ["ctrl", "control", "shift", "alt", "option", "meta", "command", "cmd", "super", "win", "windows"];

const PUNCTUATION: Record<string, string> = {
  Semicolon: ";",
  Equal: "=",
  Comma: ",",
  Minus: "-",
  Period: ".",
  Slash: "/",
  Backquote: "`",
  BracketLeft: "[",
  Backslash: "\\",
  BracketRight: "]",
  Quote: "'",
};

const NAMED_CODES: Record<string, string> = {
  CapsLock: "caps lock",
  Tab: "tab",
  Enter: "enter",
  Space: "space",
  Backspace: "backspace",
  Delete: "delete",
  Escape: "esc",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Home: "home",
  End: "end",
  PageUp: "page up",
  PageDown: "page down",
  Insert: "insert",
  PrintScreen: "print screen",
  ScrollLock: "scroll lock",
  Pause: "pause",
  ContextMenu: "menu",
  NumpadMultiply: "numpad *",
  NumpadAdd: "numpad +",
  NumpadSubtract: "numpad -",
  NumpadDecimal: "numpad .",
  NumpadDivide: "numpad /",
  NumLock: "num lock",
};

const NAMED_VALUES: Record<string, string> = {
  Escape: "esc",
  " ": "space",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  PageUp: "page up",
  PageDown: "page down",
  CapsLock: "caps lock",
  ContextMenu: "menu",
};

function words(text: string): string {
  return text
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .replace(/([A-Z])([A-Z][a-z])/g, "$1 $2")
    .toLowerCase();
}

function modifierName(base: string, os: Os): string | null {
  switch (base) {
    case "Shift":
      return "shift";
    case "Control":
      return "ctrl";
    case "Alt":
      return os === "macos" ? "option" : "alt";
    case "Meta":
    case "OS":
      return os === "macos" ? "command" : "super";
    default:
      return null;
  }
}

function fromCode(code: string, os: Os): string {
  if (/^F\d{1,2}$/.test(code)) return code.toLowerCase();
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1]!.toLowerCase();
  const digit = /^Digit(\d)$/.exec(code);
  if (digit) return digit[1]!;
  const pad = /^Numpad(\d)$/.exec(code);
  if (pad) return `numpad ${pad[1]}`;
  const side = /^(Shift|Control|Alt|Meta|OS)(Left|Right)?$/.exec(code);
  if (side) return modifierName(side[1]!, os)!;
  if (code in NAMED_CODES) return NAMED_CODES[code]!;
  if (code in PUNCTUATION) return PUNCTUATION[code]!;
  return words(code);
}

function fromValue(key: string, os: Os): string {
  if (key === "Meta" || key === "OS") return os === "macos" ? "command" : os === "windows" ? "win" : "super";
  const modifier = modifierName(key, os);
  if (modifier) return modifier;
  if (key in NAMED_VALUES) return NAMED_VALUES[key]!;
  return key.length === 1 ? key.toLowerCase() : words(key);
}

export interface KeyLike {
  code?: string;
  key?: string;
  keyCode?: number;
}

// The name of one pressed key.
export function keyName(event: KeyLike, os: Os): string {
  let name: string;
  if (event.code) name = fromCode(event.code, os);
  else if (event.key) name = fromValue(event.key, os);
  else name = `unknown-${event.keyCode ?? 0}`;
  const sided = /^(left|right) (\S+)$/.exec(name);
  return sided ? sided[2]! : name;
}

// The captured keys as one binding: modifiers first in their fixed order, then the rest in the
// order they were pressed, joined with "+".
export function joinKeys(captured: readonly string[]): string {
  const rank = (k: string) => {
    const i = MODIFIER_ORDER.indexOf(k);
    return i < 0 ? MODIFIER_ORDER.length : i;
  };
  return captured
    .map((k, i) => ({ k, i }))
    .sort((a, b) => rank(a.k) - rank(b.k) || a.i - b.i)
    .map((x) => x.k)
    .join("+");
}

function capitalised(text: string): string {
  return text
    .split(" ")
    .map((w) => (w === "" ? w : w[0]!.toUpperCase() + w.slice(1)))
    .join(" ");
}

function showPart(part: string): string {
  const sided = /^(.+)_(left|right)$/.exec(part);
  if (sided) return `${sided[2] === "left" ? "Left" : "Right"} ${showPart(sided[1]!)}`;
  if (part === "fn") return part;
  if (/^f\d{1,2}$/.test(part) || part.length === 1) return part.toUpperCase();
  return capitalised(part);
}

// A stored binding as the page shows it ("ctrl+shift+space" → "Ctrl + Shift + Space").
export function formatBinding(binding: string): string {
  if (binding === "") return "";
  // A "+" at the end (or alone) names the plus key itself.
  const parts = binding.match(/\+$|[^+]+/g) ?? [];
  return parts.map(showPart).join(" + ");
}
