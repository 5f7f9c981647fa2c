// A menu panel below its trigger for the meeting header's menus, which carry headings, item
// descriptions, meta text and a footnote that the plain menu has no room for. Arrow keys move
// between entries; Escape or a press elsewhere closes it.
import { useRef } from "react";
import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { useMenuBehaviour } from "../../../components/ui/useMenuBehaviour";

export interface PopoverProps {
  at: { x: number; y: number } | null;
  width: number;
  label: string;
  testId: string;
  onClose(): void;
  children: ReactNode;
}

export function Popover({ at, width, label, testId, onClose, children }: PopoverProps) {
  const root = useRef<HTMLDivElement>(null);
  const open = at !== null;

  const move = useMenuBehaviour(root, open, onClose);

  if (!at) return null;
  // Right-aligned to the trigger's right edge and kept inside the window.
  const left = Math.max(8, Math.min(at.x - width, window.innerWidth - width - 8));
  return createPortal(
    <div ref={root} className="menu ma-popover" role="menu" aria-label={label} data-testid={testId} style={{ left, top: at.y, width }} onKeyDown={move}>
      {children}
    </div>,
    document.body,
  );
}

// Where a popover opens for the trigger of an event: below its right edge.
export function below(e: { currentTarget: Element }): { x: number; y: number } {
  const r = e.currentTarget.getBoundingClientRect();
  return { x: r.right, y: r.bottom + 4 };
}
