// The capture page's Ask pane: a chat about this capture, kept by the chat store. Answers are a
// language model's markdown over captured text, so they go through the one safe renderer.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Markdown } from "../../components/Markdown";
import { useChatStore } from "../../stores/chatStore";

export function CaptureAsk({ relPath }: { relPath: string }) {
  const { t } = useTranslation();
  const messages = useChatStore((s) => s.captureThreads[relPath]);
  const waiting = useChatStore((s) => s.captureBusy[relPath] === true);
  const error = useChatStore((s) => s.captureErrors[relPath] ?? null);
  const [text, setText] = useState("");
  const thread = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void useChatStore.getState().loadCaptureHistory(relPath);
  }, [relPath]);

  useEffect(() => {
    const el = thread.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages?.length, waiting]);

  const send = () => {
    const question = text.trim();
    if (question === "" || waiting) return;
    setText("");
    // A question that got no answer comes back into the field, unless something new was typed.
    void useChatStore.getState().askCapture(relPath, question).then((answered) => {
      if (!answered) setText((typed) => (typed === "" ? question : typed));
    });
  };

  return (
    <section className="capture-ask" data-testid="capture-ask">
      <h3 className="capture-ask-title">{t("capturePage.askTitle")}</h3>
      <div className="capture-ask-thread" ref={thread}>
        {(messages ?? []).length === 0 && !waiting ? <p className="capture-muted">{t("capturePage.askEmpty")}</p> : null}
        {(messages ?? []).map((m) => (
          <div key={m.id} className={`capture-bubble capture-bubble-${m.role === "user" ? "user" : "assistant"}`} data-testid="capture-ask-message" data-role={m.role}>
            {m.role === "user" ? m.content : <Markdown>{m.content}</Markdown>}
          </div>
        ))}
        {waiting ? (
          <div className="capture-bubble capture-bubble-assistant" data-testid="capture-ask-waiting" aria-label={t("capturePage.askThinking")}>
            •••
          </div>
        ) : null}
      </div>
      {error ? (
        <p className="capture-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="capture-ask-compose">
        <textarea
          data-testid="capture-ask-input"
          aria-label={t("capturePage.askLabel")}
          placeholder={t("capturePage.askPlaceholder")}
          rows={2}
          value={text}
          disabled={waiting}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              send();
            }
          }}
        />
        <button type="button" className="btn btn-primary" data-testid="capture-ask-send" disabled={waiting} onClick={send}>
          {t("capturePage.askSend")}
        </button>
      </div>
    </section>
  );
}
