// The hosted sign-in service's client, once per page, with its session kept by the back end.
//
// Storage: the shell store file "supabase-auth.json". The client's session item (tokens
// included) is handed to the store plugin, which keeps it in the credential store and leaves only
// its presence in the file. The code verifier of a code exchange never leaves this page: a
// sign-in is only ever finished by the page that started it.
import { createClient } from "@supabase/supabase-js";
import type { SupabaseClient } from "@supabase/supabase-js";
import { plugins as shellPlugins } from "./plugins";
import type { Plugins } from "./plugins";

export const AUTH_STORE_FILE = "supabase-auth.json";
// The item the program keeps in its credential store (see the store plugin).
export const CLIENT_SESSION_ITEM = "hosted-auth-session";

// Build settings; no address or key is built in.
export const AUTH_URL: string = (import.meta.env.VITE_AUTH_URL as string | undefined)?.trim() ?? "";
export const AUTH_PUBLISHABLE_KEY: string =
  (import.meta.env.VITE_AUTH_PUBLISHABLE_KEY as string | undefined)?.trim() ?? "";
export const SIGN_IN_URL: string = (import.meta.env.VITE_SIGN_IN_URL as string | undefined)?.trim() ?? "";

export interface ItemStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

// The storage adapter over the store plugin: reading reads the key, writing sets it and saves
// the file at once, removing deletes it and saves.
export function shellStoreStorage(plugins: Plugins = shellPlugins): ItemStorage {
  let rid: Promise<number> | null = null;
  const memory = new Map<string, string>();
  const pageOnly = (key: string) => key !== CLIENT_SESSION_ITEM && key.endsWith("-code-verifier");
  const store = () => {
    rid ??= plugins.storeLoad({ path: AUTH_STORE_FILE }).catch((error) => {
      rid = null;
      throw error;
    });
    return rid;
  };
  return {
    async getItem(key) {
      if (pageOnly(key)) return memory.get(key) ?? null;
      const [value, exists] = await plugins.storeGet({ rid: await store(), key });
      if (!exists || value === null || value === undefined) return null;
      return typeof value === "string" ? value : JSON.stringify(value);
    },
    async setItem(key, value) {
      if (pageOnly(key)) {
        memory.set(key, value);
        return;
      }
      const id = await store();
      await plugins.storeSet({ rid: id, key, value });
      await plugins.storeSave({ rid: id });
    },
    async removeItem(key) {
      if (pageOnly(key)) {
        memory.delete(key);
        return;
      }
      const id = await store();
      await plugins.storeDelete({ rid: id, key });
      await plugins.storeSave({ rid: id });
    },
  };
}

let client: SupabaseClient | null | undefined;

// The page's client, or null when this build has no sign-in service configured.
export function authClient(): SupabaseClient | null {
  if (client !== undefined) return client;
  if (!AUTH_URL || !AUTH_PUBLISHABLE_KEY) {
    console.warn("[auth] no hosted sign-in service is configured in this build");
    client = null;
    return client;
  }
  client = createClient(AUTH_URL, AUTH_PUBLISHABLE_KEY, {
    auth: {
      flowType: "pkce",
      autoRefreshToken: true,
      persistSession: true,
      detectSessionInUrl: false,
      storageKey: CLIENT_SESSION_ITEM,
      storage: shellStoreStorage(),
    },
  });
  return client;
}
