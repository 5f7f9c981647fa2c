// The question field of the chat: Enter sends, Shift+Enter breaks the line, "@" tags notes and
// meetings from the vault, and Stop replaces Send while the shown conversation runs.
import { FileTextIcon, MicIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../lib/commands";
import { applyTag, tagQuery, withReferences } from "./agentChat";
import type { VaultTag } from "./agentChat";
import { useAgentChatStore } from "./agentChatStore";

const SUGGESTION_LIMIT = 6;
const QUERY_PAUSE_MS = 120;
const MAX_HEIGHT_PX = 200;

async function listOr<T>(call: () => Promise<{ status: "ok"; data: T[] } | { status: "error"; error: string }>): Promise<T[]> {
  try {
    const r = await call();
    return r.status === "ok" ? r.data : [];
  } catch {
    return [];
  }
}

// Notes first, then meetings, at most six in all (the quick-ask panel tags with the same list).
export async function suggestionsFor(query: string, untitled: string): Promise<VaultTag[]> {
  const [notes, meetings] =
    query === ""
      ? await Promise.all([
          listOr(() => commands.listRecentNotes(SUGGESTION_LIMIT)).then((l) =>
            l.map((n): VaultTag => ({ kind: "note", id: n.note_id, title: n.title })),
          ),
          listOr(() => commands.listSessions(null, SUGGESTION_LIMIT)).then((l) =>
            l.map((s): VaultTag => ({ kind: "meeting", id: s.id, title: s.title || untitled })),
          ),
        ])
      : await Promise.all([
          listOr(() => commands.searchNotes(query, SUGGESTION_LIMIT)).then((l) =>
            l.map((n): VaultTag => ({ kind: "note", id: n.note_id, title: n.title })),
          ),
          listOr(() => commands.searchSessions(query, SUGGESTION_LIMIT)).then((l) =>
            l.map((s): VaultTag => ({ kind: "meeting", id: s.session_id, title: s.session_title || untitled })),
          ),
        ]);
  return [...notes, ...meetings].slice(0, SUGGESTION_LIMIT);
}

export interface ComposerProps {
  running: boolean;
  disabled: boolean;
  onSend: (text: string) => void;
  onStop: () => void;
  autoFocus?: boolean;
  // Whose question this is: the draft kept for it in the chat store.
  draftKey: string;
}

const NO_TAGS: VaultTag[] = [];

export function Composer({ running, disabled, onSend, onStop, autoFocus, draftKey }: ComposerProps) {
  const { t } = useTranslation();
  // The text and its tags live in the store, so that a question being written outlives the view.
  const text = useAgentChatStore((s) => s.drafts[draftKey]?.text ?? "");
  const draftTags = () => useAgentChatStore.getState().drafts[draftKey]?.tags ?? NO_TAGS;
  const setDraft = (value: string, tags: VaultTag[] = draftTags()) =>
    useAgentChatStore.getState().setDraft(draftKey, { text: value, tags });
  const setText = (value: string) => setDraft(value);
  const [query, setQuery] = useState<string | null>(null);
  const [suggestions, setSuggestions] = useState<VaultTag[]>([]);
  const [highlight, setHighlight] = useState(0);
  const area = useRef<HTMLTextAreaElement>(null);
  const caretAfter = useRef<number | null>(null);
  const latestQuery = useRef(0);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, MAX_HEIGHT_PX)}px`;
    if (caretAfter.current !== null) {
      el.setSelectionRange(caretAfter.current, caretAfter.current);
      caretAfter.current = null;
    }
  }, [text]);

  useEffect(() => {
    if (autoFocus) area.current?.focus();
  }, [autoFocus]);

  // Only the answer to the newest query is kept.
  useEffect(() => {
    if (query === null) return;
    const ticket = ++latestQuery.current;
    const run = () =>
      void suggestionsFor(query, t("chat.untitledMeeting")).then((list) => {
        if (ticket !== latestQuery.current) return;
        setSuggestions(list);
        setHighlight(0);
      });
    if (query === "") {
      run();
      return;
    }
    const timer = setTimeout(run, QUERY_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [query, t]);

  const pickerOpen = query !== null;

  const closePicker = () => {
    latestQuery.current++;
    setQuery(null);
    setSuggestions([]);
  };

  const pick = (item: VaultTag) => {
    const el = area.current;
    const caret = el ? el.selectionStart : text.length;
    const next = applyTag(text, caret, item.title);
    const tags = draftTags();
    caretAfter.current = next.caret;
    setDraft(next.text, tags.some((x) => x.kind === item.kind && x.id === item.id) ? tags : [...tags, item]);
    closePicker();
  };

  const submit = () => {
    if (running) return;
    if (disabled || text.trim() === "") return;
    const message = withReferences(text, draftTags());
    setDraft("", []);
    closePicker();
    onSend(message);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (pickerOpen && suggestions.length > 0) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const n = suggestions.length;
        setHighlight((h) => (e.key === "ArrowDown" ? (h + 1) % n : (h - 1 + n) % n));
        return;
      }
      if (e.key === "Enter" || e.key === "Tab") {
        e.preventDefault();
        pick(suggestions[highlight] ?? suggestions[0]!);
        return;
      }
    }
    if (pickerOpen && e.key === "Escape") {
      e.preventDefault();
      closePicker();
      return;
    }
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      submit();
    }
  };

  const onChange = (value: string, caret: number) => {
    setText(value);
    const q = tagQuery(value.slice(0, caret));
    if (q === null) {
      if (pickerOpen) closePicker();
    } else if (q !== query) {
      setQuery(q);
    }
  };

  return (
    <div className="kn-composer" data-testid="composer">
      {pickerOpen ? (
        <div className="kn-picker" role="listbox" aria-label={t("chat.tagFromVault")} data-testid="tag-picker">
          <div className="kn-picker-head">{t("chat.tagFromVault")}</div>
          {suggestions.map((s, i) => (
            <button
              type="button"
              role="option"
              aria-selected={i === highlight}
              key={`${s.kind}:${s.id}`}
              className={i === highlight ? "kn-picker-item kn-picker-active" : "kn-picker-item"}
              onMouseDown={(e) => {
                e.preventDefault();
                pick(s);
              }}
            >
              <span className="kn-picker-kind">{s.kind === "note" ? <FileTextIcon size={14} /> : <MicIcon size={14} />}</span> {s.title}
            </button>
          ))}
        </div>
      ) : null}
      <div className="kn-composer-row">
        <textarea
          ref={area}
          rows={1}
          value={text}
          disabled={disabled}
          placeholder={t("chat.placeholder")}
          aria-label={t("chat.placeholder")}
          onChange={(e) => onChange(e.target.value, e.target.selectionStart)}
          onKeyDown={onKeyDown}
        />
        {running ? (
          <button type="button" className="btn" onClick={onStop} data-testid="stop">
            {t("chat.stop")}
          </button>
        ) : (
          <button
            type="button"
            className="btn btn-primary"
            onClick={submit}
            disabled={disabled || text.trim() === ""}
            data-testid="send"
          >
            {t("chat.send")}
          </button>
        )}
      </div>
      <p className="kn-hint">{pickerOpen ? t("chat.tagHint") : t("chat.enterHint")}</p>
    </div>
  );
}
