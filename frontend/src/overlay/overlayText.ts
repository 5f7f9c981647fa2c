// The recording overlay's text rules: the timer, the status line, the live text of a dictation
// spoken in capitals, and the walk that shows what polishing changed.

// Seconds as "MM:SS"; minutes keep counting past 59.
export function formatOverlayTimer(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${String(minutes).padStart(2, "0")}:${String(rest).padStart(2, "0")}`;
}

// Whole seconds since `startedAt`, both on the same clock in milliseconds.
export function elapsedSince(now: number, startedAt: number): number {
  return Math.max(0, Math.floor((now - startedAt) / 1000));
}

// Trailing full stops and ellipses come off: the overlay draws its own animated dots.
export function stripTrailingDots(text: string): string {
  return text.replace(/[\s.…]+$/u, "");
}

// A text typed in capitals (speech engines do that for a raised voice): not empty, equal to its
// upper case and different from its lower case (so digits and punctuation alone are not).
export function isShouting(text: string): boolean {
  return text !== "" && text === text.toUpperCase() && text !== text.toLowerCase();
}

// Lower case, with the first letter and every letter after ".", "!" or "?" and white space
// capitalised.
export function sentenceCase(text: string): string {
  return text
    .toLowerCase()
    .replace(/^(\P{L}*?)(\p{L})/u, (_m, lead: string, letter: string) => lead + letter.toUpperCase())
    .replace(/([.!?]\s+)(\p{L})/gu, (_m, gap: string, letter: string) => gap + letter.toUpperCase());
}

export function displayCommitted(committed: string): string {
  return isShouting(committed) ? sentenceCase(committed) : committed;
}

// A shouted partial text continues the committed text in lower case, or starts a sentence.
export function displayPartial(partial: string, committed: string): string {
  if (!isShouting(partial)) return partial;
  return committed !== "" ? partial.toLowerCase() : sentenceCase(partial);
}

// Words and white-space runs, each a token of its own, so the view keeps the spacing.
export function tokenize(text: string): string[] {
  return text.split(/(\s+)/u).filter((t) => t !== "");
}

export type PolishTokenKind = "same" | "removed" | "added";

export interface PolishToken {
  text: string;
  kind: PolishTokenKind;
}

// The walk over a longest-common-subsequence table of the raw and the polished tokens, from the
// front: equal tokens are kept; otherwise the raw token is removed when dropping it keeps at least
// as long a common run as skipping the polished token, else the polished token is added.
export function polishWalk(raw: string, polished: string): PolishToken[] {
  const a = tokenize(raw);
  const b = tokenize(polished);
  const n = a.length;
  const m = b.length;
  // lcs[i][j]: the longest common subsequence of a[i..] and b[j..].
  const lcs: number[][] = Array.from({ length: n + 1 }, () => new Array<number>(m + 1).fill(0));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lcs[i]![j] = a[i] === b[j] ? lcs[i + 1]![j + 1]! + 1 : Math.max(lcs[i + 1]![j]!, lcs[i]![j + 1]!);
    }
  }
  const out: PolishToken[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      out.push({ text: a[i]!, kind: "same" });
      i++;
      j++;
    } else if (lcs[i + 1]![j]! >= lcs[i]![j + 1]!) {
      out.push({ text: a[i]!, kind: "removed" });
      i++;
    } else {
      out.push({ text: b[j]!, kind: "added" });
      j++;
    }
  }
  for (; i < n; i++) out.push({ text: a[i]!, kind: "removed" });
  for (; j < m; j++) out.push({ text: b[j]!, kind: "added" });
  return out;
}
