// The companion window's page. Its content arrives with the window's own feature; the shell
// client is loaded so the page shares the one chunk and its transport.
import { isInsideShell } from "../lib/shell";

export function Companion() {
  return <div data-page="companion" data-inside-shell={isInsideShell() ? "true" : "false"} />;
}
