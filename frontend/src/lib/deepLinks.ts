// The main page's deep-link routes: sign-in results, integration links and meeting links.
import { commands } from "./commands";
import { subscription } from "./events";

export const AUTH_CALLBACK_PREFIX = "vellumio://auth/callback";
export const INTEGRATIONS_PREFIX = "vellumio://integrations/";
export const MEETING_PREFIX = "vellumio://meeting/";

// The session id of a meeting link: the rest up to "?" or "#", trailing slashes dropped,
// percent-decoded (as written when it does not decode). Null for any other link or an empty id.
export function meetingSessionId(link: string): string | null {
  if (!link.startsWith(MEETING_PREFIX)) return null;
  let rest = link.slice(MEETING_PREFIX.length);
  const end = rest.search(/[?#]/);
  if (end >= 0) rest = rest.slice(0, end);
  rest = rest.replace(/\/+$/, "");
  if (rest === "") return null;
  try {
    return decodeURIComponent(rest);
  } catch {
    return rest;
  }
}

// Scheme and path only: the query and fragment of a link may carry codes and tokens.
export function loggableLink(link: string): string {
  const cut = link.search(/[?#]/);
  return cut >= 0 ? link.slice(0, cut) : link;
}

export interface DeepLinkTargets {
  handleAuthCallback(link: string): Promise<void> | void;
  openVaultFolder(folderId: string): void;
}

export async function routeDeepLink(link: string, targets: DeepLinkTargets): Promise<void> {
  if (typeof link !== "string") return;
  console.info(`[deep-link] ${loggableLink(link)}`);
  if (link.startsWith(AUTH_CALLBACK_PREFIX)) {
    await targets.handleAuthCallback(link);
  } else if (link.startsWith(INTEGRATIONS_PREFIX)) {
    try {
      await commands.handleIntegrationsDeepLink(link);
    } catch (error) {
      console.error("[deep-link] integration link failed:", error);
    }
  } else if (link.startsWith(MEETING_PREFIX)) {
    const sessionId = meetingSessionId(link);
    if (sessionId === null) return;
    const r = await commands.getSessionMeetingFolder(sessionId);
    if (r.status === "ok" && r.data) targets.openVaultFolder(r.data);
    else console.warn("[deep-link] no meeting folder for session");
  }
}

// Follows "deep-link-url" and the deep-link plugin's lists for the page's life.
export function followDeepLinks(targets: DeepLinkTargets): () => void {
  const one = subscription("deep-link-url", (e) => void routeDeepLink(e.payload, targets));
  const many = subscription("deep-link://new-url", (e) => {
    for (const link of Array.isArray(e.payload) ? e.payload : []) void routeDeepLink(link, targets);
  });
  return () => {
    one();
    many();
  };
}
