// The program's reason for a failed save, beside a page's save state: "Save failed" alone does
// not tell a folder that cannot be written from a full disk.
import type { SaveStatus } from "./noteSaver";

export function SaveReason({ status, reason, testid }: { status: SaveStatus; reason: string | undefined; testid: string }) {
  if (status !== "error" || !reason) return null;
  return (
    <span className="note-save-reason" role="alert" data-testid={testid}>
      {reason}
    </span>
  );
}
