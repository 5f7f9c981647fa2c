// A folding chat about one recording, kept by the chat store. Messages show as plain text.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ChatMessage } from "../../gen/types";
import { useChatStore } from "../../stores/chatStore";

const NONE: ChatMessage[] = [];

export function RecordingAsk({ relPath }: { relPath: string }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const thread = useChatStore((s) => s.recordingThreads[relPath] ?? NONE);
  const busy = useChatStore((s) => s.recordingBusy[relPath] === true);
  const error = useChatStore((s) => s.recordingErrors[relPath] ?? null);
  const list = useRef<HTMLDivElement>(null);

  // The thread is fetched the first time the pane opens.
  useEffect(() => {
    if (open) void useChatStore.getState().loadRecordingHistory(relPath);
  }, [open, relPath]);

  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [thread.length, open]);

  const send = () => {
    const question = text.trim();
    if (question === "" || busy) return;
    setText("");
    // A question that got no answer comes back into the field, unless something new was typed.
    void useChatStore.getState().askRecording(relPath, question).then((answered) => {
      if (!answered) setText((typed) => (typed === "" ? question : typed));
    });
  };

  return (
    <section className="rp-ask" data-testid="recording-ask" data-open={open || undefined}>
      <button type="button" className="rp-ask-toggle" aria-expanded={open} data-testid="recording-ask-toggle" onClick={() => setOpen((o) => !o)}>
        {t("recordingPage.chat.title")}
      </button>
      {open ? (
        <div className="rp-ask-body">
          <div className="rp-ask-thread" ref={list}>
            {thread.length === 0 ? <p className="rp-muted">{t("recordingPage.chat.empty")}</p> : null}
            {thread.map((m) => (
              <div key={m.id} className={`rp-bubble rp-bubble-${m.role === "user" ? "user" : "assistant"}`} data-testid="recording-ask-message" data-role={m.role}>
                {m.content}
              </div>
            ))}
          </div>
          {error ? (
            <p className="rp-error" role="alert">
              {error}
            </p>
          ) : null}
          <div className="rp-ask-compose">
            <input
              type="text"
              aria-label={t("recordingPage.chat.placeholder")}
              placeholder={t("recordingPage.chat.placeholder")}
              value={text}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey) {
                  e.preventDefault();
                  send();
                }
              }}
            />
            <button type="button" className="btn btn-primary" disabled={busy || text.trim() === ""} onClick={send}>
              {busy ? t("recordingPage.chat.thinking") : t("recordingPage.chat.send")}
            </button>
          </div>
        </div>
      ) : null}
    </section>
  );
}
