// The auth store of the main page: the hosted sign-in client's session, kept in step with the
// back end's, which holds the session the rest of the program uses.
import { create } from "zustand";
import type { Session, SupabaseClient, User } from "@supabase/supabase-js";
import { commands } from "../lib/commands";
import type { AuthSession } from "../gen/types";
import { AUTH_PUBLISHABLE_KEY, AUTH_URL, SIGN_IN_URL, authClient } from "../lib/authClient";
import { subscription } from "../lib/events";

export const NETWORK_FAILURE_TEXT = "Could not reach Vellumio's servers. Check your connection and try again.";
export const RETRY_DELAYS_MS = [400, 1200, 3000] as const;
export const STARTUP_WAIT_MS = 2000;
// A sign-in stays pending as long as the back end's listener for it lives.
export const SIGN_IN_PENDING_MS = 300_000;
export const SIGN_IN_LINK = "vellumio://auth/callback";

const NETWORK_PATTERN = /load failed|failed to fetch|network ?error|networkerror|timed? ?out|connection|econnreset|enotfound/i;

// A failure to reach the service, as opposed to one the service answered.
export function isNetworkFailure(error: unknown): boolean {
  if (!error) return false;
  const e = error as { name?: unknown; message?: unknown };
  if (e.name === "AuthRetryableFetchError") return true;
  const message = typeof e.message === "string" ? e.message : typeof error === "string" ? error : "";
  if (error instanceof TypeError && /fetch/i.test(message)) return true;
  return NETWORK_PATTERN.test(message);
}

// The text the page shows for a failure.
export function authErrorMessage(error: unknown, fallback = "Authentication failed"): string {
  if (isNetworkFailure(error)) return NETWORK_FAILURE_TEXT;
  const message =
    typeof error === "string" ? error : typeof (error as { message?: unknown })?.message === "string"
      ? ((error as { message: string }).message)
      : "";
  return message.trim() !== "" ? message : fallback;
}

export interface AuthUser {
  id: string;
  email: string | null;
  display_name: string | null;
  avatar_url: string | null;
  provider: string | null;
}

function userOf(user: User): AuthUser {
  const meta = (user.user_metadata ?? {}) as Record<string, unknown>;
  const app = (user.app_metadata ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  return {
    id: user.id,
    email: text(user.email),
    display_name: text(meta.full_name),
    avatar_url: text(meta.avatar_url),
    provider: text(app.provider),
  };
}

// The record `set_auth_session` takes.
export function backendSession(session: Session): AuthSession {
  return {
    access_token: session.access_token,
    refresh_token: session.refresh_token ?? null,
    expires_at: session.expires_at ?? null,
    user: userOf(session.user),
  };
}

// The tokens of a sign-in link, from its query (or its fragment).
export function callbackParams(link: string): URLSearchParams {
  const rest = link.slice(SIGN_IN_LINK.length);
  const query = rest.startsWith("?") ? rest.slice(1).split("#")[0]! : "";
  const hash = rest.includes("#") ? rest.slice(rest.indexOf("#") + 1) : "";
  const params = new URLSearchParams(query);
  for (const [k, v] of new URLSearchParams(hash)) if (!params.has(k)) params.set(k, v);
  return params;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export interface AuthState {
  session: Session | null;
  user: AuthUser | null;
  isLoading: boolean;
  isAuthenticated: boolean;
  error: string | null;

  initialize(): Promise<void>;
  signInWithGoogle(): Promise<void>;
  handleDeepLinkCallback(link: string): Promise<void>;
  signOut(): Promise<void>;
  updateUserMetadata(data: Record<string, unknown>): Promise<void>;
  isActivated(): boolean;
}

export function createAuthStore(getClient: () => SupabaseClient | null = authClient) {
  let initialized = false;
  let lastSentToken: string | null = null;
  let signingOut = false;
  // The state of the sign-in this page started, while it is pending.
  let pendingState: string | null = null;
  let pendingTimer: ReturnType<typeof setTimeout> | null = null;

  const endPending = () => {
    pendingState = null;
    if (pendingTimer) clearTimeout(pendingTimer);
    pendingTimer = null;
  };

  return create<AuthState>()((set, get) => {
    const signedIn = (session: Session | null, user: AuthUser) =>
      set({ session, user, isAuthenticated: true, error: null });

    const sendToBackend = async (session: Session) => {
      lastSentToken = session.access_token;
      const r = await commands.setAuthSession(backendSession(session));
      if (r.status === "error") console.error("[auth] failed to hand the session to the program:", r.error);
    };

    const adopt = async (session: Session) => {
      await sendToBackend(session);
      signedIn(session, userOf(session.user));
    };

    // setSession, retried while the service cannot be reached.
    const setTokens = async (client: SupabaseClient, access_token: string, refresh_token: string) => {
      let last: unknown = null;
      for (let attempt = 0; attempt <= RETRY_DELAYS_MS.length; attempt++) {
        if (attempt > 0) await sleep(RETRY_DELAYS_MS[attempt - 1]!);
        try {
          const { data, error } = await client.auth.setSession({ access_token, refresh_token });
          if (!error && data.session) return { session: data.session, error: null };
          last = error ?? new Error("Authentication failed");
        } catch (error) {
          last = error;
        }
        if (!isNetworkFailure(last)) break;
      }
      return { session: null, error: last };
    };

    const restore = async (client: SupabaseClient) => {
      const { data } = await client.auth.getSession();
      if (data.session) {
        await adopt(data.session);
        return;
      }
      const stored = await commands.getAuthSession();
      if (!stored || !stored.access_token || !stored.refresh_token) return;
      const result = await setTokens(client, stored.access_token, stored.refresh_token);
      if (result.session) {
        await adopt(result.session);
      } else if (isNetworkFailure(result.error)) {
        // Offline: the program's stored session keeps the user signed in.
        signedIn(null, { ...stored.user });
      } else {
        console.error("[auth] the stored session could not be restored:", result.error);
      }
    };

    const resync = async (client: SupabaseClient) => {
      try {
        const { data } = await client.auth.getSession();
        if (data.session && data.session.access_token !== lastSentToken) await sendToBackend(data.session);
      } catch (error) {
        console.error("[auth] session re-synchronisation failed:", error);
      }
    };

    const follow = (client: SupabaseClient) => {
      client.auth.onAuthStateChange((event, session) => {
        const duringSignOut = signingOut;
        // Work of the client itself must not run inside its own callback.
        setTimeout(() => {
          if (session) {
            if (session.access_token !== lastSentToken) void sendToBackend(session);
            signedIn(session, userOf(session.user));
          } else if (duringSignOut) {
            void commands.clearAuthSession();
            set({ session: null, user: null, isAuthenticated: false });
          } else {
            console.info(`[auth] ignoring unrequested null session (${event})`);
          }
        }, 0);
      });
      void client.auth.startAutoRefresh();
      window.addEventListener("focus", () => void resync(client));
      document.addEventListener("visibilitychange", () => {
        if (document.visibilityState === "visible") void resync(client);
      });
      subscription("auth-token-stale", () => void resync(client));
      subscription("auth-session-refreshed", (e) => {
        const { access_token, refresh_token } = e.payload ?? ({} as { access_token?: string; refresh_token?: string });
        if (!access_token || !refresh_token) return;
        void client.auth.setSession({ access_token, refresh_token }).then(({ data, error }) => {
          if (error) console.error("[auth] could not adopt the refreshed session:", error);
          else if (data.session) {
            lastSentToken = data.session.access_token;
            signedIn(data.session, userOf(data.session.user));
          }
        });
      });
    };

    return {
      session: null,
      user: null,
      isLoading: true,
      isAuthenticated: false,
      error: null,

      async initialize() {
        if (initialized) return;
        initialized = true;
        const client = getClient();
        if (!client) {
          set({ isLoading: false });
          return;
        }
        commands.setSupabaseConfig(AUTH_URL, AUTH_PUBLISHABLE_KEY).catch((error) =>
          console.error("[auth] failed to register the sign-in service:", error),
        );
        const restoring = restore(client).catch((error) => console.error("[auth] restoring the session failed:", error));
        await Promise.race([restoring, sleep(STARTUP_WAIT_MS)]);
        set({ isLoading: false });
        follow(client);
      },

      async signInWithGoogle() {
        set({ error: null });
        if (!SIGN_IN_URL) {
          set({ error: "Sign-in is not configured in this build" });
          return;
        }
        let port: number;
        let state: string;
        try {
          const r = await commands.startAuthCallback();
          if (r.status === "error") throw new Error(r.error);
          ({ port, state } = r.data);
        } catch (error) {
          // Without the program's listener no sign-in could come back: open nothing.
          console.error("[auth] could not start the sign-in listener:", error);
          set({ error: authErrorMessage(error, "Sign in failed") });
          return;
        }
        endPending();
        pendingState = state;
        pendingTimer = setTimeout(endPending, SIGN_IN_PENDING_MS);
        const sep = SIGN_IN_URL.includes("?") ? "&" : "?";
        const url = `${SIGN_IN_URL}${sep}flow=desktop&port=${port}&state=${encodeURIComponent(state)}`;
        try {
          const r = await commands.openUrlChecked(url);
          if (r.status === "error") throw new Error(r.error);
        } catch (error) {
          endPending();
          set({ error: authErrorMessage(error, "Sign in failed") });
        }
      },

      async handleDeepLinkCallback(link) {
        const params = callbackParams(link);
        const state = params.get("state");
        if (pendingState === null || state === null || state !== pendingState || get().isAuthenticated) {
          console.warn("[auth] ignoring unexpected callback");
          return;
        }
        endPending();
        const client = getClient();
        if (!client) return;
        set({ error: null });
        try {
          const access = params.get("access_token");
          const refresh = params.get("refresh_token");
          let session: Session | null = null;
          if (access && refresh) {
            const result = await setTokens(client, access, refresh);
            if (!result.session) throw result.error ?? new Error("Authentication failed");
            session = result.session;
          } else {
            const code = params.get("code");
            if (!code) throw new Error("Invalid callback URL — missing tokens");
            const { data, error } = await client.auth.exchangeCodeForSession(code);
            if (error) throw error;
            session = data.session;
          }
          if (session) await adopt(session);
        } catch (error) {
          console.error("[auth] sign-in failed:", authErrorMessage(error));
          set({ error: authErrorMessage(error) });
        }
      },

      async signOut() {
        signingOut = true;
        try {
          const client = getClient();
          if (client) {
            const { error } = await client.auth.signOut();
            if (error) console.error("[auth] sign-out at the service failed:", error);
          }
          const r = await commands.clearAuthSession();
          if (r.status === "error") console.error("[auth] failed to clear the program's session:", r.error);
          lastSentToken = null;
          set({ session: null, user: null, isAuthenticated: false });
        } finally {
          signingOut = false;
        }
      },

      async updateUserMetadata(data) {
        const client = getClient();
        if (!client) return;
        try {
          const { error } = await client.auth.updateUser({ data });
          if (error) console.error("[auth] failed to update the profile:", error);
        } catch (error) {
          console.error("[auth] failed to update the profile:", error);
        }
      },

      isActivated: () => get().isAuthenticated,
    };
  });
}

export const useAuthStore = createAuthStore();
