// The tree's inline name field (new folder, new page, rename): focused with its text selected,
// Enter or leaving submits, Escape cancels, an empty value cancels. It submits once at a time;
// a failure keeps the field open and shows the error.
import { useEffect, useRef, useState } from "react";
import { toast } from "../../components/ui/Toaster";

export interface InlineFieldProps {
  placeholder: string;
  initial?: string;
  onSubmit(value: string): Promise<unknown>;
  onCancel(): void;
  testId?: string;
}

export function InlineField({ placeholder, initial = "", onSubmit, onCancel, testId }: InlineFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  const [value, setValue] = useState(initial);
  const busy = useRef(false);
  const ended = useRef(false);
  // Where the keys were when the field opened (the button that opened it), else the row that
  // button sits in or the row of the folder the field stands in: Escape gives the keys back there
  // rather than to the page, where they went nowhere. (A row's buttons show only while the row is
  // pointed at or focused, and a hidden one takes no focus.)
  const opener = useRef<Element | null>(null);
  const returnTo = useRef<HTMLElement[]>([]);

  useEffect(() => {
    opener.current = document.activeElement;
    input.current?.focus();
    input.current?.select();
    return () => {
      const lost = document.activeElement === null || document.activeElement === document.body;
      if (!lost) return;
      for (const back of returnTo.current) {
        if (!back.isConnected) continue;
        back.focus();
        if (document.activeElement === back) return;
      }
    };
  }, []);

  const cancel = () => {
    ended.current = true;
    const before = opener.current;
    const candidates: (HTMLElement | null | undefined)[] = [
      before instanceof HTMLElement && before !== document.body ? before : null,
      before?.closest<HTMLElement>("[role=treeitem]"),
      input.current?.closest("[role=none]")?.querySelector<HTMLElement>(":scope > [role=treeitem]"),
    ];
    returnTo.current = candidates.filter((c): c is HTMLElement => !!c);
    onCancel();
  };

  const submit = async (fromKeys: boolean) => {
    if (busy.current || ended.current) return;
    const text = value.trim();
    if (text === "") {
      // Left for elsewhere, the keys are where the person took them.
      if (fromKeys) cancel();
      else {
        ended.current = true;
        onCancel();
      }
      return;
    }
    busy.current = true;
    try {
      await onSubmit(text);
      ended.current = true;
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
      input.current?.focus();
    } finally {
      busy.current = false;
    }
  };

  return (
    <input
      ref={input}
      className="vault-inline-field"
      data-testid={testId}
      placeholder={placeholder}
      aria-label={placeholder}
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onBlur={() => void submit(false)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          void submit(true);
        } else if (e.key === "Escape") {
          cancel();
        }
      }}
    />
  );
}
