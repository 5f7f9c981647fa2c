// Long lists of the vault views draw their first rows at once and the rest as they come on
// screen: opening a folder of a thousand meetings costs the page the rows a person can see, not a
// thousand rows at once. The tree's levels, the folder page's entries and its open tasks use it.
import { useEffect, useRef, useState } from "react";

export const FIRST_ROWS = 100;
export const MORE_ROWS = 150;

// How many of `count` rows to draw, and the ref for the element that stands for the rows not
// drawn yet (placed right after the drawn ones, as high as they would be, so that the scroll
// bar tells the whole list): once it scrolls on screen, MORE_ROWS more are drawn. The row at
// `wanted` (a selected row, -1 for none) is always among those drawn.
export function useRowsShown<E extends Element = HTMLDivElement>(count: number, wanted = -1) {
  const [shown, setShown] = useState(FIRST_ROWS);
  const more = useRef<E | null>(null);
  const upTo = Math.max(shown, wanted + 1);
  useEffect(() => {
    const end = more.current;
    if (!end || upTo >= count) return;
    if (typeof IntersectionObserver === "undefined") {
      setShown(count);
      return;
    }
    const watch = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setShown((n) => Math.max(n, upTo) + MORE_ROWS);
    });
    watch.observe(end);
    return () => watch.disconnect();
  }, [upTo, count]);
  return { upTo, rest: Math.max(0, count - upTo), more };
}
