// The emoji tab of the icon picker: a search field and the emoji by group, drawn as the system
// draws them (no pictures fetched from anywhere, no skin-tone choice). The emoji list is loaded
// the first time the tab is shown, so it costs nothing to pages that never open it.
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";

interface EmojiEntry {
  unicode: string;
  label: string;
  tags?: string[];
  group?: number;
  order?: number;
}

// The groups shown, in order; group 2 (skin tones and hair parts) is not something to pick.
const GROUPS = [0, 1, 3, 4, 5, 6, 7, 8, 9] as const;

let loading: Promise<EmojiEntry[]> | null = null;
function loadEmoji(): Promise<EmojiEntry[]> {
  loading ??= import("emojibase-data/en/compact.json").then((m) => (m.default as EmojiEntry[]).filter((e) => e.group !== undefined && e.group !== 2));
  return loading;
}

// The entries that match every word of the query in their label or tags.
export function matchEmoji(entries: readonly EmojiEntry[], query: string): EmojiEntry[] {
  const words = query.toLowerCase().split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return [...entries];
  return entries.filter((e) => {
    const hay = [e.label.toLowerCase(), ...(e.tags ?? [])];
    return words.every((w) => hay.some((h) => h.includes(w)));
  });
}

export function EmojiGrid({ onPick }: { onPick: (emoji: string) => void }) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<EmojiEntry[] | null>(null);
  const [query, setQuery] = useState("");
  useEffect(() => {
    let live = true;
    void loadEmoji().then((list) => live && setEntries(list));
    return () => {
      live = false;
    };
  }, []);
  const shown = useMemo(() => (entries ? matchEmoji(entries, query) : []), [entries, query]);
  return (
    <div className="emoji-grid" data-testid="emoji-grid">
      <input
        className="emoji-search"
        type="search"
        placeholder={t("pages.icon.search")}
        aria-label={t("pages.icon.search")}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        autoFocus
      />
      <div className="emoji-scroll">
        {entries === null ? null : shown.length === 0 ? (
          <p className="page-picker-hint">{t("pages.icon.noEmoji")}</p>
        ) : (
          GROUPS.map((g) => {
            const list = shown.filter((e) => e.group === g);
            if (list.length === 0) return null;
            return (
              <section key={g}>
                <h4 className="emoji-group">{t(`pages.icon.emojiGroup.g${g}`)}</h4>
                <div className="emoji-cells">
                  {list.map((e) => (
                    <button key={e.unicode} type="button" className="emoji-cell" title={e.label} aria-label={e.label} onClick={() => onPick(e.unicode)}>
                      {e.unicode}
                    </button>
                  ))}
                </div>
              </section>
            );
          })
        )}
      </div>
    </div>
  );
}
