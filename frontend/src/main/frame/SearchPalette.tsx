// The search palette: notes and meetings from the back end's searches, recent items for an empty
// query, and five quick actions. Only the answer to the latest request is shown.
import { useEffect, useId, useRef, useState } from "react";
import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { toast } from "../../components/ui/Toaster";
import { useFocusReturn } from "../../components/ui/useFocusReturn";
import { commands, unwrap } from "../../lib/commands";
import { emit } from "../../lib/events";
import { useNavigationStore } from "../../stores/navigationStore";
import { useVaultStore } from "../../stores/vaultStore";
import { useFrameStore } from "../../stores/frameStore";
import { openNote, openSession } from "../../stores/openMeeting";
import { DEBOUNCE_MS, RECENT_LIMIT, SEARCH_LIMIT, recentList, searchList } from "./palette";
import type { ActionId, PaletteItem } from "./palette";
import { Icon } from "./icons";

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : "");

async function runAction(id: ActionId): Promise<void> {
  const frame = useFrameStore.getState();
  switch (id) {
    case "start-meeting":
      await emit("open-recording-flow");
      break;
    case "start-dictation":
      await commands.toggleDictationFromMinibar();
      break;
    case "new-note":
      useNavigationStore.getState().setCurrentSection("vault");
      useVaultStore.getState().openNewPagePrompt();
      break;
    case "capture":
      frame.setCaptureDialogOpen(true);
      break;
    case "new-recording":
      frame.setRecordingSheetOpen(true);
      break;
  }
}

async function openItem(item: PaletteItem): Promise<void> {
  if (item.kind === "action") return runAction(item.id);
  if (item.kind === "note") return openNote(item.noteId);
  return openSession(item.sessionId, item.folderId);
}

export function SearchPalette() {
  const open = useFrameStore((s) => s.paletteOpen);
  if (!open) return null;
  return <PaletteBody />;
}

function PaletteBody() {
  const { t } = useTranslation();
  const close = () => useFrameStore.getState().setPaletteOpen(false);
  const [input, setInput] = useState("");
  const [query, setQuery] = useState<string | null>(null);
  // The list and the query it answers: the heading always speaks of the rows beneath it, never
  // of a newer query whose answer has not come yet.
  const [items, setItems] = useState<PaletteItem[]>([]);
  const [answered, setAnswered] = useState<string | null>(null);
  const [active, setActive] = useState(0);
  // The field is a combobox over the list: a screen reader follows the row the arrow keys reach
  // through the field's active descendant, the focus staying in the field.
  const ids = useId();
  const listId = `${ids}list`;
  const optionId = (index: number) => `${ids}option-${index}`;
  const requests = useRef(0);
  const alive = useRef(true);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // Enter pressed on a typed text whose answer has not come yet: the answer's first row opens
  // when it comes, not a row of the list shown before (an action, say "Start meeting").
  const enterWaits = useRef<string | null>(null);

  // Closed, the palette gives the keys back to what had them (the note being written).
  useFocusReturn(true);
  useEffect(() => {
    alive.current = true;
    field.current?.focus();
    return () => {
      alive.current = false;
    };
  }, []);

  // The row the arrows reach stays in sight: Enter opens what the person sees highlighted.
  useEffect(() => {
    list.current?.querySelector(".palette-item-active")?.scrollIntoView({ block: "nearest" });
  }, [active, items]);

  // Every change restarts the pause; the first query (empty) goes out at once.
  useEffect(() => {
    if (query === null) {
      setQuery("");
      return;
    }
    if (enterWaits.current !== null && enterWaits.current !== input.trim()) enterWaits.current = null;
    const timer = setTimeout(() => setQuery(input.trim()), DEBOUNCE_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [input]);

  useEffect(() => {
    if (query === null) return;
    const request = ++requests.current;
    const untitled = t("search.untitledMeeting");
    const onScreen = t("search.onScreen");
    const load = async (): Promise<PaletteItem[]> => {
      if (query === "") {
        const [sessions, notes] = await Promise.all([
          commands.listSessions(null, RECENT_LIMIT),
          commands.listRecentNotes(RECENT_LIMIT),
        ]);
        return recentList(unwrap(notes), unwrap(sessions), untitled);
      }
      const [groups, notes] = await Promise.all([
        commands.searchSessions(query, SEARCH_LIMIT),
        commands.searchNotes(query, SEARCH_LIMIT),
      ]);
      return searchList(unwrap(notes), unwrap(groups), untitled, onScreen);
    };
    load().then(
      (next) => {
        if (!alive.current || request !== requests.current) return;
        setItems(next);
        setAnswered(query);
        setActive(0);
        if (enterWaits.current !== null && enterWaits.current === query) {
          enterWaits.current = null;
          void choose(next[0]);
        }
      },
      (error: unknown) => {
        if (!alive.current || request !== requests.current) return;
        enterWaits.current = null;
        toast.error(messageOf(error) || t("search.failed"));
      },
    );
  }, [query, t]);

  const choose = async (item: PaletteItem | undefined) => {
    if (!item) return;
    try {
      await openItem(item);
    } catch (error) {
      toast.error(messageOf(error) || t("search.openFailed"));
    } finally {
      close();
    }
  };

  const onKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (items.length === 0) return;
      const step = e.key === "ArrowDown" ? 1 : -1;
      setActive((i) => (i + step + items.length) % items.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      const typed = input.trim();
      if (typed !== "" && typed !== answered) {
        enterWaits.current = typed;
        setQuery(typed);
        return;
      }
      void choose(items[active]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  };

  const actions = items.filter((i) => i.kind === "action");
  const results = items.filter((i) => i.kind !== "action");
  const row = (item: PaletteItem): ReactNode => {
    const index = items.indexOf(item);
    let icon: string;
    let label: string;
    let muted: string | null = null;
    if (item.kind === "action") {
      icon = item.icon;
      label = actionLabel(t, item.id);
    } else if (item.kind === "note") {
      icon = item.isMeetingCanonical ? "mic" : "file-text";
      label = item.title;
      muted = item.excerpt ?? item.folderName;
    } else {
      icon = "mic";
      label = item.title;
      muted = item.subtitle;
    }
    return (
      <li
        key={
          item.kind === "action"
            ? item.id
            : item.kind === "note"
              ? `n:${item.folderId}/${item.noteId}`
              : `m:${item.sessionId}:${item.folderId ?? ""}`
        }
        id={optionId(index)}
        role="option"
        aria-selected={index === active}
        className={index === active ? "palette-item palette-item-active" : "palette-item"}
        data-kind={item.kind}
        onMouseEnter={() => setActive(index)}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => void choose(item)}
      >
        <Icon name={icon} />
        <span className="palette-label">{label}</span>
        {muted && <span className="palette-muted">{muted}</span>}
      </li>
    );
  };

  const isQuery = answered !== null && answered !== "";
  const title = isQuery
    ? t("search.resultsFor", { count: results.length, query: answered })
    : t("search.recent");

  return createPortal(
    <div
      className="palette-backdrop"
      data-testid="search-palette"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div className="palette" role="dialog" aria-modal="true" aria-label={t("sidebar.search")}>
        <div className="palette-input-row">
          <Icon name="search" />
          <input
            ref={field}
            className="palette-input"
            value={input}
            placeholder={t("search.placeholder")}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={onKey}
            aria-label={t("search.placeholder")}
            role="combobox"
            aria-autocomplete="list"
            aria-expanded={items.length > 0}
            aria-controls={listId}
            aria-activedescendant={items.length > 0 && active < items.length ? optionId(active) : undefined}
          />
          <kbd className="keycap">esc</kbd>
        </div>
        <div ref={list} className="palette-body" id={listId} role="listbox" aria-label={t("sidebar.search")}>
          {actions.length > 0 && (
            <section role="none">
              <h3 className="palette-section" id={`${ids}actions`} role="presentation">
                {t("search.actionsTitle")}
              </h3>
              <ul role="group" aria-labelledby={`${ids}actions`}>
                {actions.map(row)}
              </ul>
            </section>
          )}
          <section data-testid="palette-results" role="none">
            <h3 className="palette-section" id={`${ids}results`} role="presentation">
              {title}
            </h3>
            {results.length > 0 ? (
              <ul role="group" aria-labelledby={`${ids}results`}>
                {results.map(row)}
              </ul>
            ) : (
              <p className="palette-empty" role="presentation">
                {isQuery ? t("search.noMatches", { query: answered }) : t("search.startTyping")}
              </p>
            )}
          </section>
        </div>
        <div className="palette-footer">
          <kbd className="keycap">↑</kbd>
          <kbd className="keycap">↓</kbd>
          <span>{t("search.navigate")}</span>
          <kbd className="keycap">⏎</kbd>
          <span>{t("search.open")}</span>
          <kbd className="keycap">esc</kbd>
          <span>{t("search.close")}</span>
        </div>
      </div>
    </div>,
    document.body,
  );
}

function actionLabel(t: (key: string) => string, id: ActionId): string {
  switch (id) {
    case "start-meeting":
      return t("search.actions.startMeeting");
    case "start-dictation":
      return t("search.actions.startDictation");
    case "new-note":
      return t("search.actions.newNote");
    case "capture":
      return t("search.actions.capture");
    case "new-recording":
      return t("search.actions.newRecording");
  }
}
