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

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);

  const submit = async () => {
    if (busy.current || ended.current) return;
    const text = value.trim();
    if (text === "") {
      ended.current = true;
      onCancel();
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
      onBlur={() => void submit()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          void submit();
        } else if (e.key === "Escape") {
          ended.current = true;
          onCancel();
        }
      }}
    />
  );
}
