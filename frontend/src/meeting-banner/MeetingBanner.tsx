// The meeting-banner window's page. Its content arrives with the window's own feature; the shell
// client is loaded so the page shares the one chunk and its transport.
import { isInsideShell } from "../lib/shell";

export function MeetingBanner() {
  return <div data-page="meeting-banner" data-inside-shell={isInsideShell() ? "true" : "false"} />;
}
