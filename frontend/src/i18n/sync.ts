// Picks a page's language once when it starts: the stored `app_language`, else the system
// locale the shell reports, else (in a plain browser) the browser's language. The page starts in
// English and stays in it when nothing resolves or everything fails.
import { resolveLanguage } from "./languages";

export interface SyncDeps {
  insideShell: boolean;
  // The stored `app_language`; rejects (or resolves with nothing) when the settings are unreadable.
  storedLanguage(): Promise<string | null | undefined>;
  // The shell's answer to "plugin:os|locale".
  systemLocale(): Promise<unknown>;
  browserLanguages(): readonly string[];
  codes: readonly string[];
  current(): string;
  change(code: string): Promise<unknown>;
  logError(message: string, error: unknown): void;
}

async function switchTo(tag: unknown, deps: SyncDeps): Promise<boolean> {
  const code = resolveLanguage(tag, deps.codes);
  if (code === undefined) return false;
  if (code !== deps.current()) await deps.change(code);
  return true;
}

export async function syncLanguage(deps: SyncDeps): Promise<void> {
  try {
    if (deps.insideShell) {
      let stored: string | null | undefined;
      try {
        stored = await deps.storedLanguage();
      } catch (error) {
        // Unreadable settings do not keep the page from following the system.
        deps.logError("Failed to sync language from settings:", error);
      }
      if (await switchTo(stored, deps)) return;
      await switchTo(await deps.systemLocale(), deps);
      return;
    }
    const [first] = deps.browserLanguages();
    await switchTo(first, deps);
  } catch (error) {
    deps.logError("Failed to sync language from settings:", error);
  }
}
