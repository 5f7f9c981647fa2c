// One choice in a row of colour swatches, for the bubble menu and the formatting bar.
import type { ReactNode } from "react";

export function SwatchButton({ label, onPick, children }: { label: string; onPick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className="editor-swatch-button"
      title={label}
      aria-label={label}
      // The press leaves the focus (and the selection) in the editor.
      onMouseDown={(e) => e.preventDefault()}
      onClick={onPick}
    >
      {children}
    </button>
  );
}
