// The quick-ask window's page: a palette opened by a global shortcut. A typed or spoken question
// goes to the vault agent, whose tool steps show while it works; the answer can be kept as a
// note or pasted into the application in front. With an empty input the recent chats, notes and
// meetings are listed; "@" tags notes and meetings. The window follows the page's height.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { KeyboardEvent as ReactKeyboardEvent, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Markdown } from "../components/Markdown";
import { MicIcon } from "../components/SatelliteIcons";
import { commands } from "../lib/commands";
import { useDrawnEvent, useEvent } from "../lib/events";
import { isInsideShell, platform } from "../lib/shell";
import { applyTag } from "../knowledge/agentChat";
import type { VaultTag } from "../knowledge/agentChat";
import { useAgentChatStore } from "../knowledge/agentChatStore";
import { suggestionsFor } from "../knowledge/Composer";
import { ApprovalCard } from "../knowledge/TurnView";
import { footerHints, meterBarHeight } from "./quickAskRules";
import type { Hint, RecentItem } from "./quickAskRules";
import { createQuickAskStore } from "./quickAskStore";

const MENTION_PAUSE_MS = 120;

export const useQuickAskStore = createQuickAskStore(useAgentChatStore);

// Test builds only: the browser tests read the panel's state from outside.
if (import.meta.env.VITE_TEST_BRIDGE === "1" && typeof window !== "undefined") {
  (window as unknown as Record<string, unknown>).__vellumioQuickAsk = useQuickAskStore;
}

function Glyph({ children }: { children: ReactNode }) {
  return (
    <svg width={18} height={18} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}
const SearchGlyph = () => (
  <Glyph>
    <circle cx="11" cy="11" r="7" />
    <path d="M21 21l-4.3-4.3" />
  </Glyph>
);
const ReturnGlyph = () => (
  <Glyph>
    <path d="M9 10l-5 5 5 5" />
    <path d="M20 4v7a4 4 0 0 1-4 4H4" />
  </Glyph>
);
const ChatGlyph = () => (
  <Glyph>
    <path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z" />
  </Glyph>
);
const NoteGlyph = () => (
  <Glyph>
    <path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z" />
    <path d="M14 2v6h6M8 13h8M8 17h5" />
  </Glyph>
);

function ItemIcon({ icon }: { icon: RecentItem["icon"] }) {
  if (icon === "chat") return <ChatGlyph />;
  if (icon === "note") return <NoteGlyph />;
  return <MicIcon size={18} />;
}

function HintRow({ hints }: { hints: Hint[] }) {
  const { t } = useTranslation();
  return (
    <>
      {hints.map((h) => (
        <span className="qa-hint" key={h.text}>
          {h.keys ? <kbd>{t(h.keys)}</kbd> : null}
          {t(h.text)}
        </span>
      ))}
    </>
  );
}

export function QuickAsk() {
  const { t } = useTranslation();
  const s = useQuickAskStore();
  const approval = useAgentChatStore((a) => (a.runId !== null && a.runId === s.runId ? a.pendingApproval : null));
  const approve = useAgentChatStore((a) => a.approve);
  const root = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const caretAfter = useRef<number | null>(null);
  const [candidates, setCandidates] = useState<VaultTag[]>([]);

  useEvent("quickask://shown", (payload) => s.shown(payload === true));
  useEvent("quickask://listening", (payload) => s.listening(payload === true));
  useEvent("quickask://transcript", (payload) => s.transcript(payload));
  // A spoken question that did not start or was not transcribed says why here: the main window
  // that says it too may be closed to the tray.
  useEvent("recording-error", (payload) => s.dictationFailed(t("errors.recordingFailed", { error: String(payload) })));
  useEvent("transcription-error", (payload) =>
    s.dictationFailed(t("errors.transcriptionFailed", { error: String(payload) })),
  );
  useEvent("dictation:stream", (payload) => s.stream(payload));
  useDrawnEvent("mic-level", (payload) => s.level(payload));

  // The first open of the page lists the recent items, as a show would.
  useEffect(() => {
    void useQuickAskStore.getState().loadRecent();
  }, []);

  // The window takes the panel's height.
  useEffect(() => {
    const el = root.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const height = Math.ceil(entries[0]?.contentRect.height ?? el.getBoundingClientRect().height);
      commands.resizeQuickAsk(height).catch(() => undefined);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    const select = s.focusRequest.select;
    if (select !== null && el.value === select) el.select();
  }, [s.focusRequest]);

  useLayoutEffect(() => {
    if (caretAfter.current !== null && input.current) {
      input.current.setSelectionRange(caretAfter.current, caretAfter.current);
      caretAfter.current = null;
    }
  }, [s.input]);

  // Candidates of the "@" query: at once for an empty one, else after a short pause; only the
  // answer to the newest query is kept.
  const query = s.mentionQuery;
  useEffect(() => {
    if (query === null) {
      setCandidates([]);
      return;
    }
    let current = true;
    const run = () =>
      void suggestionsFor(query, t("quickAsk.untitledMeeting")).then((list) => {
        if (current) setCandidates(list);
      });
    if (query === "") run();
    const timer = query === "" ? null : setTimeout(run, MENTION_PAUSE_MS);
    return () => {
      current = false;
      if (timer) clearTimeout(timer);
    };
  }, [query, t]);

  const pickerOpen = query !== null;
  const resting = s.phase === "resting";
  const showRecent = !pickerOpen && resting && s.input.trim() === "" && s.recent.length > 0;
  const working = s.phase === "thinking" || s.phase === "answered";

  const choose = (item: VaultTag) => {
    const caret = input.current?.selectionStart ?? s.input.length;
    const next = applyTag(s.input, caret, item.title);
    caretAfter.current = next.caret;
    s.tag(item, next.text);
    input.current?.focus();
  };

  // Escape and the keep / paste keys wherever the focus is, once a question is under way.
  useEffect(() => {
    if (s.phase === "resting") return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const state = useQuickAskStore.getState();
      if (e.key === "Escape") {
        e.preventDefault();
        void state.hide();
      } else if (e.key === "Enter" && state.phase === "answered" && state.error === null) {
        e.preventDefault();
        if (e.ctrlKey || e.metaKey) void state.paste();
        else void state.keep();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [s.phase]);

  const onKeyDown = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (pickerOpen && candidates.length > 0) {
      const n = candidates.length;
      if (e.key === "Escape") {
        e.preventDefault();
        s.closePicker();
        return;
      }
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        s.select(e.key === "ArrowDown" ? (s.selected + 1) % n : (s.selected - 1 + n) % n);
        return;
      }
      if (e.key === "Enter" || e.key === "Tab") {
        e.preventDefault();
        choose(candidates[s.selected] ?? candidates[0]!);
        return;
      }
    }
    if (e.key === "Escape") {
      e.preventDefault();
      void s.hide();
      return;
    }
    if (showRecent && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
      e.preventDefault();
      const n = s.recent.length;
      s.select(e.key === "ArrowDown" ? (s.selected + 1) % n : (s.selected - 1 + n) % n);
      return;
    }
    if (e.key === "Enter") {
      e.preventDefault();
      if (showRecent) {
        const item = s.recent[s.selected];
        if (item) void s.open(item);
      } else if (s.phase !== "listening" && s.phase !== "transcribing") {
        void s.ask(s.input);
      }
    }
  };

  const footer = footerHints({
    phase: s.phase,
    error: s.error,
    pickerOpen,
    restingWithRecent: showRecent,
    cmdEnter: platform() === "macos" ? "quickAsk.keyCmdEnter" : "quickAsk.keyCtrlEnter",
  });

  return (
    <div
      ref={root}
      className="qa-panel"
      data-page="quick-ask"
      data-inside-shell={isInsideShell() ? "true" : "false"}
      data-testid="quick-ask"
      data-phase={s.phase}
    >
      <div className="qa-input-row">
        <span className="qa-glyph" data-testid="qa-glyph">
          {s.phase === "listening" ? (
            <span className="qa-meter" data-testid="qa-meter">
              {s.meter.map((v, i) => (
                <span key={i} className="qa-meter-bar" style={{ height: meterBarHeight(v) }} />
              ))}
            </span>
          ) : working ? (
            <ReturnGlyph />
          ) : (
            <SearchGlyph />
          )}
        </span>
        {working ? (
          <div className="qa-asked" data-testid="qa-asked">
            {s.asked}
          </div>
        ) : (
          <input
            ref={input}
            className="qa-input"
            value={s.input}
            readOnly={s.phase === "listening"}
            placeholder={t("quickAsk.placeholder")}
            aria-label={t("quickAsk.placeholder")}
            spellCheck={false}
            onChange={(e) => s.edit(e.target.value, e.target.selectionStart ?? e.target.value.length)}
            onKeyDown={onKeyDown}
            data-testid="qa-input"
          />
        )}
        {s.threadTitle !== null ? (
          <span className="qa-thread" data-testid="qa-thread">
            <ChatGlyph />
            {s.threadTitle}
          </span>
        ) : null}
        {!working ? <kbd className="qa-esc">{t("quickAsk.esc")}</kbd> : null}
      </div>

      {pickerOpen ? (
        <div className="qa-body" role="listbox" aria-label={t("quickAsk.tagFromVault")} data-testid="qa-picker">
          <div className="qa-section-title">{t("quickAsk.tagFromVault")}</div>
          {candidates.map((c, i) => (
            <button
              type="button"
              role="option"
              key={`${c.kind}:${c.id}`}
              aria-selected={i === s.selected}
              className={i === s.selected ? "qa-row qa-row-selected" : "qa-row"}
              onMouseEnter={() => s.select(i)}
              onMouseDown={(e) => {
                e.preventDefault();
                choose(c);
              }}
              data-testid="qa-candidate"
            >
              <ItemIcon icon={c.kind === "note" ? "note" : "mic"} />
              <span className="qa-row-title">{c.title}</span>
            </button>
          ))}
        </div>
      ) : showRecent ? (
        <div className="qa-body" role="listbox" aria-label={t("quickAsk.recent")} data-testid="qa-recent">
          <div className="qa-section-title">{t("quickAsk.recent")}</div>
          {s.recent.map((item, i) => (
            <button
              type="button"
              role="option"
              key={`${item.kind}:${item.id}`}
              aria-selected={i === s.selected}
              className={i === s.selected ? "qa-row qa-row-selected" : "qa-row"}
              onMouseEnter={() => s.select(i)}
              onClick={() => void s.open(item)}
              data-testid="qa-recent-item"
              data-kind={item.kind}
            >
              <ItemIcon icon={item.icon} />
              <span className="qa-row-title">{item.title}</span>
              {item.subtitle ? <span className="qa-row-subtitle">{item.subtitle}</span> : null}
            </button>
          ))}
        </div>
      ) : working ? (
        <div className="qa-body" data-testid="qa-answer-section">
          <div className="qa-section-title">{t("quickAsk.answer")}</div>
          {s.phase === "thinking" ? (
            <>
              <ul className="qa-steps">
                {s.steps.map((step) => (
                  <li
                    key={step.id}
                    className={step.done ? (step.ok ? "qa-step qa-step-done" : "qa-step qa-step-failed") : "qa-step"}
                    data-testid="qa-step"
                    data-done={step.done ? "true" : "false"}
                    data-ok={step.ok ? "true" : "false"}
                  >
                    <span className="qa-step-dot" aria-hidden="true" />
                    {step.label}
                  </li>
                ))}
              </ul>
              {approval ? <ApprovalCard name={approval.name} args={approval.args} onAnswer={(ok) => void approve(ok)} /> : null}
              <div className="qa-thinking">{t("quickAsk.thinking")}</div>
            </>
          ) : s.error !== null ? (
            <div className="qa-error" role="alert" data-testid="qa-error">
              {s.error}
            </div>
          ) : (
            <>
              <div className="qa-answer" data-testid="qa-answer">
                <Markdown>{s.answer}</Markdown>
              </div>
              {s.sources.length > 0 ? (
                <div className="qa-sources">
                  {s.sources.map((label) => (
                    <span className="qa-source" key={label} data-testid="qa-source">
                      {label}
                    </span>
                  ))}
                </div>
              ) : null}
            </>
          )}
        </div>
      ) : null}

      <div className="qa-footer" data-testid="qa-footer">
        <span className="qa-footer-side">
          <HintRow hints={footer.left} />
        </span>
        <span className="qa-footer-side">
          <HintRow hints={footer.right} />
        </span>
      </div>
    </div>
  );
}
