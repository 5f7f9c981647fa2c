// What the help panel and the report do with the program and the chat service: diagnostics
// fetched once per run, the chat client started on demand, and the report sent.
import { commands } from "../lib/commands";
import { plugins } from "../lib/plugins";
import { mailtoAddress } from "./reportText";
import type { SupportDiagnostics } from "../gen/types";
import { useAuthStore } from "../stores/authStore";
import type { AuthUser } from "../stores/authStore";
import { helpConfig } from "./helpConfig";
import { httpHelpChat } from "./helpChat";
import type { ChatIdentity, HelpChatClient } from "./helpChat";
import { useHelpStore } from "../stores/helpStore";

let diagnostics: Promise<SupportDiagnostics | null> | null = null;

// The first request is shared by every later one; a failure gives none.
export function loadDiagnostics(): Promise<SupportDiagnostics | null> {
  diagnostics ??= commands.supportDiagnostics().then(
    (r) => {
      if (r.status === "ok") return r.data;
      console.error("[help] support diagnostics failed:", r.error);
      return null;
    },
    (error: unknown) => {
      console.error("[help] support diagnostics failed:", error);
      return null;
    },
  );
  return diagnostics;
}

// Whether the chat is offered: a widget key exists and its client has not failed.
export function chatUsable(runtime = useHelpStore.getState().runtime): boolean {
  return helpConfig().chatKey !== null && runtime !== "failed";
}

export function identityOf(user: AuthUser | null, d: SupportDiagnostics | null): ChatIdentity {
  const attributes: ChatIdentity["attributes"] = {
    surface: "desktop",
    app_version: d?.app_version ?? null,
    device_id: d?.device_id ?? null,
    os: d ? `${d.os_name} ${d.os_version}`.trim() : null,
    arch: d?.arch ?? null,
    cpu: d?.cpu_brand ?? null,
    memory_mb: d?.total_memory_mb ?? null,
    locale: d?.locale ?? null,
    dictation_provider: d?.dictation_stt_provider_id ?? null,
    meeting_provider: d?.meeting_stt_provider_id ?? null,
    dictation_model: d?.selected_model ?? null,
    meeting_model: d?.meeting_transcription_model ?? null,
    microphone_permission: d ? d.microphone_permission : null,
    debug_mode: d ? d.debug_mode : null,
  };
  if (!user) return { user: null, attributes };
  const name = (user.display_name ?? "").trim();
  const space = name.indexOf(" ");
  return {
    user: {
      id: user.id,
      email: user.email,
      firstName: name === "" ? null : space < 0 ? name : name.slice(0, space),
      lastName: space < 0 ? null : name.slice(space + 1).trim() || null,
      avatarUrl: user.avatar_url,
    },
    attributes,
  };
}

let client: HelpChatClient | null = null;
let starting: Promise<HelpChatClient | null> | null = null;
let unsubscribeAuth: (() => void) | null = null;

async function identify(chat: HelpChatClient): Promise<void> {
  const identity = identityOf(useAuthStore.getState().user, await loadDiagnostics());
  await chat.identify(identity).catch((error: unknown) => console.error("[help] chat identify failed:", error));
}

// The chat client, started (and the user identified) the first time it is needed; null when
// there is no widget key or the client failed.
export function startChat(): Promise<HelpChatClient | null> {
  const config = helpConfig();
  if (!config.chatKey || !config.chatUrl) return Promise.resolve(null);
  if (useHelpStore.getState().runtime === "failed") return Promise.resolve(null);
  starting ??= (async () => {
    const help = useHelpStore.getState();
    help.setRuntime("loading");
    const chat = httpHelpChat(config.chatKey!, config.chatUrl!);
    try {
      help.setUnread(await chat.start());
    } catch (error) {
      console.error("[help] chat client failed:", error);
      useHelpStore.getState().setRuntime("failed");
      starting = null;
      return null;
    }
    useHelpStore.getState().setRuntime("ready");
    client = chat;
    await identify(chat);
    let userId = useAuthStore.getState().user?.id ?? null;
    unsubscribeAuth?.();
    unsubscribeAuth = useAuthStore.subscribe((s) => {
      const next = s.user?.id ?? null;
      if (next === userId) return;
      userId = next;
      if (client) void identify(client);
    });
    return chat;
  })();
  return starting;
}

// Test builds: a fresh page state between checks of one page.
export function resetSupportForTests(): void {
  diagnostics = null;
  client = null;
  starting = null;
  unsubscribeAuth?.();
  unsubscribeAuth = null;
}

export interface SendOutcome {
  via: "chat" | "email";
}

// The report's e-mail could not be handed to a mail program (none on this desktop, or it
// refused): `reason` is the desktop's own words.
export class MailUnavailable extends Error {
  constructor(readonly reason: string) {
    super(reason);
    this.name = "MailUnavailable";
  }
}

// Sends a composed report: into a new chat message when the chat can be had, else as an e-mail
// through the shell's opener.
export async function deliverReport(text: string, subject: string): Promise<SendOutcome> {
  if (chatUsable()) {
    const chat = await startChat();
    if (chat) {
      await chat.open(text);
      return { via: "chat" };
    }
  }
  const { supportEmail } = helpConfig();
  try {
    await plugins.openerOpenUrl({ url: mailtoAddress(supportEmail, subject, text) });
  } catch (e) {
    throw new MailUnavailable(e instanceof Error ? e.message : String(e));
  }
  return { via: "email" };
}
