// The companion panel's small rules: where a captured page was filed, the host it shows, and
// the state of its two permissions.

// The folder of a vault-relative path: without the leading "folders/", everything before the
// last "/"; a path without any "/" sits in the Inbox.
export function folderOfPath(relPath: string): string {
  const rest = relPath.startsWith("folders/") ? relPath.slice("folders/".length) : relPath;
  const cut = rest.lastIndexOf("/");
  return cut < 0 ? "Inbox" : rest.slice(0, cut);
}

// The host name without a leading "www." label; the raw text when it is no address.
export function displayHost(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, "");
  } catch {
    return url;
  }
}

export function hostLetter(url: string): string {
  return displayHost(url).charAt(0).toUpperCase();
}

export type AutomationStatus = "Granted" | "Denied" | "NotDetermined" | "BrowserNotRunning";

export interface PermissionState {
  automationGranted: boolean;
  automationKey: string;
  accessibilityGranted: boolean;
  needsAttention: boolean;
}

export function permissionState(automation: string | null | undefined, accessibility: boolean | null | undefined, tabKnown: boolean): PermissionState {
  const automationGranted = automation === "Granted" || tabKnown;
  const automationKey =
    automation === "Denied"
      ? "capture.companion.permissions.denied"
      : automation === "NotDetermined"
        ? "capture.companion.permissions.notDetermined"
        : automation === "BrowserNotRunning"
          ? "capture.companion.permissions.browserNotRunning"
          : automationGranted
            ? "capture.companion.permissions.granted"
            : "capture.companion.permissions.notDetermined";
  // An absent answer counts as granted: only macOS has the gate.
  const accessibilityGranted = accessibility !== false;
  return { automationGranted, automationKey, accessibilityGranted, needsAttention: !automationGranted || !accessibilityGranted };
}

export const PROGRESS_KEYS: Record<string, string> = {
  fetching: "capture.progress.fetching",
  extracting: "capture.progress.extracting",
  writing: "capture.progress.writing",
  summarizing: "capture.progress.summarizing",
  downloading: "capture.progress.downloading",
  transcribing: "capture.progress.transcribing",
  done: "capture.progress.done",
  failed: "capture.progress.failed",
};
