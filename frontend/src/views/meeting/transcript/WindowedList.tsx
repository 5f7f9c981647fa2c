// A scrolling list that keeps only the rows in and near the view in the document, so that a
// transcript of thousands of turns costs no more to show and to scroll than a few dozen. Rows may
// differ in height: each is measured once shown, and rows not yet shown count with the mean of
// the measured ones (a fixed estimate before any is measured).
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { flushSync } from "react-dom";

export interface WindowedListProps<T> {
  items: readonly T[];
  keyOf(item: T): string;
  renderRow(item: T, index: number): ReactNode;
  // height taken for a row not measured yet
  estimate?: number;
  // extra height rendered above and below the view
  overscan?: number;
  className?: string;
  testId?: string;
  // Stays at the end as rows arrive while the view is at the end.
  followEnd?: boolean;
}

// The first index whose row ends after `y`.
function firstEndingAfter(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length - 2;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! > y) hi = mid;
    else lo = mid + 1;
  }
  return Math.max(0, lo);
}

export function WindowedList<T>({ items, keyOf, renderRow, estimate = 64, overscan = 400, className, testId, followEnd = false }: WindowedListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const rows = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  // Sum of the measured heights: their mean stands in for the rows not measured yet.
  const measuredSum = useRef(0);
  const [measured, setMeasured] = useState(0);
  const [view, setView] = useState({ top: 0, height: 0 });
  const atEnd = useRef(true);

  const offsets = useMemo(() => {
    const out = new Float64Array(items.length + 1);
    const known = heights.current.size;
    const guess = known > 0 ? measuredSum.current / known : estimate;
    for (let i = 0; i < items.length; i++) out[i + 1] = out[i]! + (heights.current.get(keyOf(items[i]!)) ?? guess);
    return out;
    // `measured` counts the measurements that changed a height.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, keyOf, estimate, measured]);
  const total = offsets[items.length]!;

  const start = items.length === 0 ? 0 : firstEndingAfter(offsets, Math.max(0, view.top - overscan));
  let end = start;
  const bottom = view.top + Math.max(view.height, 1) + overscan;
  while (end < items.length && offsets[end]! < bottom) end++;

  const readView = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 8;
    setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
  }, []);

  // The rows for the new position are in place before the frame that shows it.
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onScroll = () => flushSync(readView);
    el.addEventListener("scroll", onScroll, { passive: true });
    const resize = new ResizeObserver(() => readView());
    resize.observe(el);
    readView();
    return () => {
      el.removeEventListener("scroll", onScroll);
      resize.disconnect();
    };
  }, [readView]);

  // Measures the rows shown; a changed height moves the rows below it.
  useLayoutEffect(() => {
    const box = rows.current;
    if (!box) return;
    let changed = false;
    for (const child of Array.from(box.children) as HTMLElement[]) {
      const key = child.dataset.key;
      if (key === undefined) continue;
      const h = child.offsetHeight;
      const before = heights.current.get(key);
      if (before !== h) {
        measuredSum.current += h - (before ?? 0);
        heights.current.set(key, h);
        changed = true;
      }
    }
    if (changed) setMeasured((n) => n + 1);
  });

  useLayoutEffect(() => {
    const el = scroller.current;
    if (followEnd && el && atEnd.current) el.scrollTop = el.scrollHeight;
  }, [followEnd, items.length, total]);

  return (
    <div ref={scroller} className={className} data-testid={testId} style={{ overflowY: "auto", overflowAnchor: "none" }}>
      <div style={{ height: total, position: "relative" }}>
        <div ref={rows} style={{ position: "absolute", insetInline: 0, top: offsets[start] }}>
          {items.slice(start, end).map((item, n) => {
            const key = keyOf(item);
            return (
              <div key={key} data-key={key}>
                {renderRow(item, start + n)}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
