// What the program found at start and tells the person: a stored sign-in it could not read (they
// are signed out until they sign in again), a database it set aside and began anew (the
// dictation history, with how many recordings it listed again, or the meetings database), or
// settings it could not read and set back to their defaults (which, or all of them when none of
// the file could be read, and where the old file is). The
// program says these before the page is there to hear them; once this page listens it asks for
// them ("start-notices-wanted") and each arrives then, once, as a toast that stays until closed.
import { useEffect } from "react";
import { toast } from "../components/ui/Toaster";
import { i18n, pageLanguagePicked } from "../i18n";
import { emit, listen } from "../lib/events";
import type { UnlistenFn } from "../lib/events";

export interface SignInUnreadable {
  cause?: string;
  keptAs?: string | null;
}

export interface SettingsReset {
  fields?: string[];
  backup?: string;
}

export interface DatabaseSetAside {
  database?: "history" | "meetings" | string;
  path?: string;
  setAsideAs?: string;
  cause?: string;
  meetingsRebuilt?: number;
  recordingsListed?: string[];
}

// The file name a path ends in, as the program's own notice names the copy.
const fileName = (path: unknown) => (typeof path === "string" ? (path.split(/[\\/]/).pop() ?? path) : "");

export function useStartNotices(): void {
  useEffect(() => {
    const t = i18n.t.bind(i18n);
    let stopped = false;
    const stops: UnlistenFn[] = [];
    const subscriptions = [
      listen("sign-in-unreadable", () => {
        toast.warning(t("startNotices.signInUnreadable.title"), {
          id: "sign-in-unreadable",
          description: t("startNotices.signInUnreadable.body"),
          duration: Infinity,
        });
      }),
      listen("database-set-aside", ({ payload }) => {
        const notice = payload;
        const name = fileName(notice.setAsideAs);
        if (notice.database === "history") {
          const listed = Array.isArray(notice.recordingsListed) ? notice.recordingsListed.length : 0;
          toast.warning(t("startNotices.historySetAside.title"), {
            id: "database-set-aside-history",
            description:
              listed > 0
                ? t("startNotices.historySetAside.bodyListed", { name, count: listed })
                : t("startNotices.historySetAside.body", { name }),
            duration: Infinity,
          });
        } else {
          toast.warning(t("startNotices.meetingsSetAside.title"), {
            id: "database-set-aside-meetings",
            description: t("startNotices.meetingsSetAside.body", { name }),
            duration: Infinity,
          });
        }
      }),
      listen("settings-reset", ({ payload }) => {
        const notice = payload;
        const fields = Array.isArray(notice.fields) ? notice.fields.filter((f) => typeof f === "string") : [];
        const backup = typeof notice.backup === "string" ? notice.backup : "";
        // No fields named: none of the file could be read, and every setting is back to its default.
        const whole = fields.length === 0;
        toast.warning(t(whole ? "startNotices.settingsUnreadable.title" : "startNotices.settingsReset.title"), {
          id: "settings-reset",
          description: whole
            ? t("startNotices.settingsUnreadable.body", { backup })
            : t("startNotices.settingsReset.body", { fields: fields.join(", "), backup }),
          duration: Infinity,
        });
      }),
    ];
    void Promise.all(subscriptions).then(
      async (fns) => {
        if (stopped) {
          for (const fn of fns) fn();
          return;
        }
        stops.push(...fns);
        await pageLanguagePicked;
        if (stopped) return;
        // Listening now: what was said before this page was there is said again.
        void emit("start-notices-wanted", null).catch((error: unknown) =>
          console.error("Failed to ask for the start notices:", error),
        );
      },
      (error: unknown) => console.error("Failed to listen to the start notices:", error),
    );
    return () => {
      stopped = true;
      for (const fn of stops.splice(0)) fn();
    };
  }, []);
}
