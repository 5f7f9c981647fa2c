// A page's text merged with a version another program saved meanwhile: three-way, by lines.
// What only one side changed is taken from that side; where both changed the same lines
// differently, both versions are kept, the page's first, so that neither side's writing is
// lost and the person sees both.
import { diffArrays } from "diff";

interface Hunk {
  start: number; // first base line replaced
  end: number; // one past the last base line replaced (start for an insertion)
  lines: string[];
  side: 0 | 1;
}

// Lines with their line breaks, so that joining them gives the text back.
function linesOf(text: string): string[] {
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

function hunks(base: string[], other: string[], side: 0 | 1): Hunk[] {
  const out: Hunk[] = [];
  let at = 0;
  let open: Hunk | null = null;
  for (const part of diffArrays(base, other)) {
    if (!part.added && !part.removed) {
      if (open) out.push(open);
      open = null;
      at += part.value.length;
      continue;
    }
    open ??= { start: at, end: at, lines: [], side };
    if (part.removed) {
      at += part.value.length;
      open.end = at;
    } else {
      open.lines.push(...part.value);
    }
  }
  if (open) out.push(open);
  return out;
}

// One side's text of base lines [start, end) with its hunks inside that range applied.
function sideText(base: string[], start: number, end: number, own: Hunk[]): string[] {
  const out: string[] = [];
  let at = start;
  for (const h of own) {
    out.push(...base.slice(at, h.start), ...h.lines);
    at = h.end;
  }
  out.push(...base.slice(at, end));
  return out;
}

// `mine` and `theirs` both made from `base`: the text holding both sides' changes.
export function mergeTexts(base: string, mine: string, theirs: string): string {
  if (mine === base || mine === theirs) return theirs;
  if (theirs === base) return mine;
  const baseLines = linesOf(base);
  // A last line without its break would glue the next side's first line onto it.
  const withBreak = (lines: string[]) => lines.map((l, i) => (i === lines.length - 1 && !l.endsWith("\n") ? `${l}\n` : l));
  const all = [...hunks(baseLines, linesOf(mine), 0), ...hunks(baseLines, linesOf(theirs), 1)].sort(
    (a, b) => a.start - b.start || a.end - b.end || a.side - b.side,
  );
  const out: string[] = [];
  let at = 0;
  for (let i = 0; i < all.length; ) {
    // Hunks that overlap or touch form one group, decided together.
    let end = all[i]!.end;
    let j = i + 1;
    while (j < all.length && all[j]!.start <= end) {
      end = Math.max(end, all[j]!.end);
      j++;
    }
    const group = all.slice(i, j);
    const start = group[0]!.start;
    out.push(...baseLines.slice(at, start));
    const mineHunks = group.filter((h) => h.side === 0);
    const theirHunks = group.filter((h) => h.side === 1);
    const a = sideText(baseLines, start, end, mineHunks);
    const b = sideText(baseLines, start, end, theirHunks);
    if (mineHunks.length === 0) out.push(...b);
    else if (theirHunks.length === 0) out.push(...a);
    else if (a.join("") === b.join("")) out.push(...a);
    else out.push(...withBreak(a), ...b);
    at = end;
    i = j;
  }
  out.push(...baseLines.slice(at));
  return out.join("");
}
