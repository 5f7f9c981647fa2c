// The interface sizes offered, and which of them a stored zoom shows as chosen.
export const ZOOM_VALUES = [1, 1.1, 1.25, 1.5, 1.75, 2] as const;

export function zoomLabel(value: number): string {
  return `${Math.round(value * 100)} %`;
}

// The offered value nearest to the stored one (1 when unset or not a number); a tie goes to the
// smaller.
export function nearestZoom(stored: unknown): number {
  const value = typeof stored === "number" && Number.isFinite(stored) ? stored : 1;
  let best: number = ZOOM_VALUES[0];
  for (const v of ZOOM_VALUES) if (Math.abs(v - value) < Math.abs(best - value) - 1e-9) best = v;
  return best;
}
