// A chat about this meeting, kept by the chat store. Answers are markdown from a language model
// and go through the one safe renderer; questions are the user's own plain text.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { Markdown } from "../../components/Markdown";
import { useChatStore } from "../../stores/chatStore";

const PROMPTS = ["decisions", "actionItems", "openQuestions", "commitments"] as const;

export function AskTab({ sessionId }: { sessionId: string }) {
  const { t } = useTranslation();
  const ours = useChatStore((s) => s.sessionId === sessionId);
  const messages = useChatStore((s) => (s.sessionId === sessionId ? s.messages : []));
  const waiting = useChatStore((s) => s.sessionId === sessionId && s.sessionBusy[sessionId] === true);
  const error = useChatStore((s) => (s.sessionId === sessionId ? s.error : null));
  // The question being written lives in the store, so that it outlives this tab.
  const text = useChatStore((s) => s.sessionDrafts[sessionId] ?? "");
  const setText = (value: string) => useChatStore.getState().setSessionDraft(sessionId, value);
  const thread = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void useChatStore.getState().loadMessages(sessionId);
  }, [sessionId]);

  useEffect(() => {
    const el = thread.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages.length, waiting]);

  const send = (question: string) => {
    const trimmed = question.trim();
    if (trimmed === "" || waiting) return;
    setText("");
    // A question that gets no answer comes back into the field (the store puts it there).
    void useChatStore.getState().sendMessage(sessionId, trimmed);
  };

  return (
    <div className="mp-ask" data-testid="meeting-ask">
      {ours && messages.length > 0 ? (
        <div className="mp-ask-bar">
          <button
            type="button"
            className="btn"
            title={t("meetingPage.ask.newChatTitle")}
            disabled={waiting}
            onClick={() => void useChatStore.getState().resetChat(sessionId)}
          >
            {t("meetingPage.ask.newChat")}
          </button>
        </div>
      ) : null}
      <div className="mp-ask-thread" ref={thread}>
        {messages.length === 0 && !waiting ? (
          <div className="mp-ask-empty">
            <strong>{t("meetingPage.ask.emptyTitle")}</strong>
            <p className="mp-muted">{t("meetingPage.ask.emptyBody")}</p>
            <div className="mp-ask-chips">
              {PROMPTS.map((p) => (
                <button key={p} type="button" className="mp-chip" onClick={() => send(t(`meetingPage.ask.prompts.${p}`))}>
                  {t(`meetingPage.ask.prompts.${p}`)}
                </button>
              ))}
            </div>
          </div>
        ) : null}
        {messages.map((m) => (
          <div key={m.id} className={`mp-bubble mp-bubble-${m.role === "user" ? "user" : "assistant"}`} data-testid="ask-message" data-role={m.role}>
            {m.role === "user" ? m.content : <Markdown>{m.content}</Markdown>}
          </div>
        ))}
        {waiting ? (
          <div className="mp-bubble mp-bubble-assistant mp-typing" aria-label={t("meetingPage.ask.thinking")} data-testid="ask-typing">
            <span />
            <span />
            <span />
          </div>
        ) : null}
      </div>
      {error ? (
        <p className="mp-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="mp-ask-compose">
        <textarea
          aria-label={t("meetingPage.ask.fieldLabel")}
          placeholder={t("meetingPage.ask.placeholder")}
          value={text}
          disabled={waiting}
          rows={2}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              send(text);
            }
          }}
        />
        <button type="button" className="btn btn-primary" aria-label={t("meetingPage.ask.sendLabel")} disabled={waiting} onClick={() => send(text)}>
          {t("meetingPage.ask.send")}
        </button>
      </div>
    </div>
  );
}
