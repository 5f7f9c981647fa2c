// The help chat service's client. The service's own web client is not loaded into the main
// window: a script from outside would run beside the program's commands. This client speaks
// to the service's widget interface over HTTP (the one outside origin the page's policy admits
// for it) and shows the conversation in the system browser.
//
// Nothing reaches the service before the user asks for it: the client is started, and the user
// identified, only on "Start a conversation" or when a report is sent through the chat.
import { plugins } from "../lib/plugins";

export interface ChatIdentity {
  // Null: signed out (the client's identity is reset and the session is tracked anonymously).
  user: { id: string; email: string | null; firstName: string | null; lastName: string | null; avatarUrl: string | null } | null;
  attributes: Record<string, string | number | boolean | null>;
}

export interface HelpChatClient {
  // Creates and boots the client; resolves with the unread count once it is ready, rejects when
  // it does not become ready.
  start(): Promise<number>;
  identify(identity: ChatIdentity): Promise<void>;
  // Opens the conversation window, on a new message with `text` when given.
  open(text?: string): Promise<void>;
}

// The longest wait for the service to answer the boot.
export const READY_TIMEOUT_MS = 8000;

const VISITOR_KEY = "vellumio.helpChat.visitor";

function visitorId(): string {
  try {
    const known = localStorage.getItem(VISITOR_KEY);
    if (known) return known;
    const id = crypto.randomUUID();
    localStorage.setItem(VISITOR_KEY, id);
    return id;
  } catch {
    return crypto.randomUUID();
  }
}

export function httpHelpChat(key: string, base: string): HelpChatClient {
  let visitor: string | null = null;
  const post = async (path: string, body: Record<string, unknown>, timeoutMs = READY_TIMEOUT_MS) => {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    try {
      const response = await fetch(`${base}${path}`, {
        method: "POST",
        // A plain-text body keeps the request a simple one, without a preflight.
        headers: { "content-type": "text/plain;charset=UTF-8" },
        body: JSON.stringify({ key, visitor, ...body }),
        signal: abort.signal,
        credentials: "omit",
      });
      if (!response.ok) throw new Error(`help chat ${path}: HTTP ${response.status}`);
      return (await response.json().catch(() => ({}))) as Record<string, unknown>;
    } finally {
      clearTimeout(timer);
    }
  };
  return {
    async start() {
      visitor ??= visitorId();
      const booted = await post("/widget/boot", { page_views: false });
      if (booted.ready !== true) throw new Error("help chat did not become ready");
      return typeof booted.unread === "number" ? booted.unread : 0;
    },
    async identify(identity) {
      if (identity.user === null) {
        await post("/widget/reset", {});
        await post("/widget/attributes", { attributes: identity.attributes });
        await post("/widget/track", { event: "desktop_session" });
      } else {
        await post("/widget/attributes", { attributes: identity.attributes });
        await post("/widget/identify", { user: identity.user });
      }
    },
    async open(text) {
      const params = new URLSearchParams({ key, visitor: visitor ?? visitorId() });
      if (text !== undefined) params.set("message", text);
      await plugins.openerOpenUrl({ url: `${base}/widget/conversation?${params.toString()}` });
    },
  };
}
