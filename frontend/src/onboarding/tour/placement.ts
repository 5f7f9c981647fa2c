// Where the tour's card goes beside its target, and how the spotlight's cut-out glides: pure
// geometry on window coordinates, so that it can be checked by table.
import type { Placement } from "./chapters";

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
  radius?: number;
}

export interface Size {
  width: number;
  height: number;
}

export const CARD_WIDTH = 336;
export const PRACTICE_CARD_WIDTH = 400;
export const GAP = 16;
export const MARGIN = 16;
export const POINTER_END = 22;
export const MAX_TARGET_SHARE = 0.7;
export const CUTOUT_PADDING = 6;
export const DEFAULT_RADIUS = 12;
export const GLIDE = 0.24;
export const SNAP_PX = 0.4;

const OPPOSITE: Record<Placement, Placement> = { top: "bottom", bottom: "top", left: "right", right: "left" };
const ACROSS: Record<Placement, [Placement, Placement]> = { top: ["left", "right"], bottom: ["left", "right"], left: ["top", "bottom"], right: ["top", "bottom"] };

// The sides to try, in order: the preferred one, its opposite, then the two others.
export function sideOrder(preferred: Placement): Placement[] {
  return [preferred, OPPOSITE[preferred], ...ACROSS[preferred]];
}

// A target that covers more than 70 % of the window is treated as none.
export function usableTarget(target: Rect | null, viewport: Size): Rect | null {
  if (!target || target.width <= 0 || target.height <= 0) return null;
  return target.width * target.height > MAX_TARGET_SHARE * viewport.width * viewport.height ? null : target;
}

function room(side: Placement, t: Rect, v: Size): number {
  switch (side) {
    case "top":
      return t.top;
    case "bottom":
      return v.height - (t.top + t.height);
    case "left":
      return t.left;
    case "right":
      return v.width - (t.left + t.width);
  }
}

function needed(side: Placement, card: Size): number {
  return (side === "top" || side === "bottom" ? card.height : card.width) + GAP + MARGIN;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));

export interface CardPlacement {
  side: Placement | "center";
  left: number;
  top: number;
  // Where the pointer sits along the card's edge that faces the target, from that edge's start;
  // null when there is no pointer.
  pointer: number | null;
}

export function placeCard(target: Rect | null, card: Size, viewport: Size, preferred: Placement): CardPlacement {
  const t = usableTarget(target, viewport);
  if (!t) {
    return {
      side: "center",
      left: clamp((viewport.width - card.width) / 2, MARGIN, viewport.width - card.width - MARGIN),
      top: clamp((viewport.height - card.height) / 2, MARGIN, viewport.height - card.height - MARGIN),
      pointer: null,
    };
  }
  const order = sideOrder(preferred);
  const side = order.find((s) => room(s, t, viewport) >= needed(s, card)) ?? order.reduce((best, s) => (room(s, t, viewport) > room(best, t, viewport) ? s : best));
  const cx = t.left + t.width / 2;
  const cy = t.top + t.height / 2;
  let left: number;
  let top: number;
  if (side === "top" || side === "bottom") {
    left = cx - card.width / 2;
    top = side === "top" ? t.top - GAP - card.height : t.top + t.height + GAP;
  } else {
    top = cy - card.height / 2;
    left = side === "left" ? t.left - GAP - card.width : t.left + t.width + GAP;
  }
  left = clamp(left, MARGIN, viewport.width - card.width - MARGIN);
  top = clamp(top, MARGIN, viewport.height - card.height - MARGIN);
  const along = side === "top" || side === "bottom" ? cx - left : cy - top;
  const length = side === "top" || side === "bottom" ? card.width : card.height;
  const pointer = along >= POINTER_END && along <= length - POINTER_END ? along : null;
  return { side, left, top, pointer };
}

// The cut-out around a target: its rectangle grown by the padding on every side.
export function cutoutOf(target: Rect): Required<Rect> {
  return {
    left: target.left - CUTOUT_PADDING,
    top: target.top - CUTOUT_PADDING,
    width: target.width + 2 * CUTOUT_PADDING,
    height: target.height + 2 * CUTOUT_PADDING,
    radius: target.radius ?? DEFAULT_RADIUS,
  };
}

// One frame of the cut-out's glide to `to`: a share of the distance, landing exactly once every
// edge is within the snap distance (and at once when motion is reduced).
export function glide(from: Required<Rect>, to: Required<Rect>, reducedMotion = false): Required<Rect> {
  const keys = ["left", "top", "width", "height", "radius"] as const;
  if (reducedMotion || keys.every((k) => Math.abs(to[k] - from[k]) <= SNAP_PX)) return { ...to };
  const next = { ...from };
  for (const k of keys) next[k] = from[k] + (to[k] - from[k]) * GLIDE;
  return next;
}
