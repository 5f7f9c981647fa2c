// The help entry's configuration, fixed by the build: the help chat service's widget key and
// client address, the help center's address and the support e-mail address. A build without a
// widget key (the default) never offers the chat.

export interface HelpConfig {
  // 32 lower-case hexadecimal characters, or null: no chat.
  chatKey: string | null;
  chatUrl: string | null;
  helpCenterUrl: string;
  supportEmail: string;
}

const KEY = /^[0-9a-f]{32}$/;

// A widget key as configured, or null when it has not the key's form (a typo turns the chat
// off rather than sending a wrong key to the service).
export function widgetKey(value: string | null | undefined): string | null {
  const key = (value ?? "").trim();
  return KEY.test(key) ? key : null;
}

function chatAddress(value: string | null | undefined): string | null {
  const text = (value ?? "").trim();
  if (!/^https?:\/\//.test(text)) return null;
  return text.replace(/\/+$/, "");
}

declare global {
  interface Window {
    // Test builds only: the widget key a browser test gives the page before it loads.
    __vellumioTestHelpChatKey?: string;
  }
}

export function helpConfig(): HelpConfig {
  let key = import.meta.env.VITE_HELP_CHAT_KEY as string | undefined;
  if (import.meta.env.VITE_TEST_BRIDGE === "1" && typeof window !== "undefined" && window.__vellumioTestHelpChatKey) {
    key = window.__vellumioTestHelpChatKey;
  }
  const chatKey = widgetKey(key);
  const chatUrl = chatAddress(import.meta.env.VITE_HELP_CHAT_URL as string | undefined);
  return {
    chatKey: chatKey && chatUrl ? chatKey : null,
    chatUrl: chatKey ? chatUrl : null,
    helpCenterUrl: (import.meta.env.VITE_HELP_CENTER_URL as string | undefined) || "https://docs.vellumio.com/",
    supportEmail: (import.meta.env.VITE_SUPPORT_EMAIL as string | undefined) || "support@vellumio.com",
  };
}
