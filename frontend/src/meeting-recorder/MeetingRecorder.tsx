// The meeting-recorder window's page. Its content arrives with the window's own feature; the shell
// client is loaded so the page shares the one chunk and its transport.
import { isInsideShell } from "../lib/shell";

export function MeetingRecorder() {
  return <div data-page="meeting-recorder" data-inside-shell={isInsideShell() ? "true" : "false"} />;
}
