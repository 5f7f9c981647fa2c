// A pop-up menu at a point (a context menu, or below a button): arrow keys move, Enter chooses,
// Escape or a click elsewhere closes.
import { useEffect, useRef } from "react";
import type { KeyboardEvent as ReactKeyboardEvent, ReactNode } from "react";
import { createPortal } from "react-dom";

export type MenuEntry =
  | { kind?: "item"; id: string; label: ReactNode; disabled?: boolean; danger?: boolean; onSelect: () => void }
  | { kind: "separator"; id: string };

export interface MenuProps {
  open: boolean;
  at: { x: number; y: number };
  items: MenuEntry[];
  onClose: () => void;
  label?: string;
}

export function Menu({ open, at, items, onClose, label }: MenuProps) {
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    root.current?.querySelector<HTMLElement>("[role='menuitem']:not([aria-disabled='true'])")?.focus();
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open, onClose]);

  if (!open) return null;

  const move = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const entries = [
      ...(root.current?.querySelectorAll<HTMLElement>("[role='menuitem']:not([aria-disabled='true'])") ?? []),
    ];
    if (entries.length === 0) return;
    const index = entries.indexOf(document.activeElement as HTMLElement);
    const step = e.key === "ArrowDown" ? 1 : -1;
    entries[(index + step + entries.length) % entries.length]!.focus();
  };

  // Keep the menu inside the window.
  const x = Math.max(0, Math.min(at.x, window.innerWidth - 200));
  const y = Math.max(0, Math.min(at.y, window.innerHeight - 40 * items.length));

  return createPortal(
    <div ref={root} className="menu" role="menu" aria-label={label} style={{ left: x, top: y }} onKeyDown={move}>
      {items.map((entry) =>
        entry.kind === "separator" ? (
          <div key={entry.id} className="menu-separator" role="separator" />
        ) : (
          <button
            key={entry.id}
            type="button"
            role="menuitem"
            className={entry.danger ? "menu-item menu-item-danger" : "menu-item"}
            aria-disabled={entry.disabled ? "true" : undefined}
            onClick={() => {
              if (entry.disabled) return;
              onClose();
              entry.onSelect();
            }}
          >
            {entry.label}
          </button>
        ),
      )}
    </div>,
    document.body,
  );
}
