// The companion's ask section: a chat about the captured page, loaded the first time it opens
// after a summary; a failed send drops the pending question.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../lib/commands";

interface Message {
  id: string;
  role: string;
  content: string;
  created_at: string;
}

export function CaptureAsk({ relPath, generation }: { relPath: string; generation: number }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const [messages, setMessages] = useState<Message[]>([]);
  const [input, setInput] = useState("");
  const [sending, setSending] = useState(false);
  const thread = useRef<HTMLDivElement>(null);
  const key = `${relPath}#${generation}`;

  useEffect(() => {
    if (!open || loadedFor === key) return;
    setLoadedFor(key);
    void commands
      .getCaptureChat(relPath)
      .then((result) => setMessages(result.status === "ok" && Array.isArray(result.data) ? result.data : []))
      .catch(() => setMessages([]));
  }, [open, loadedFor, key, relPath]);

  useEffect(() => {
    const el = thread.current;
    if (open && el && typeof el.scrollTo === "function") el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [messages, sending, open]);

  const send = async () => {
    const text = input.trim();
    if (text === "" || sending) return;
    setInput("");
    const now = Date.now();
    const pendingId = `pending-${now}`;
    setMessages((held) => [...held, { id: pendingId, role: "user", content: text, created_at: new Date(now).toISOString() }]);
    setSending(true);
    try {
      const result = await commands.chatWithCapture(relPath, text);
      if (result.status !== "ok") throw new Error(result.error);
      const reply = result.data;
      setMessages((held) => [
        ...held.filter((m) => m.id !== pendingId),
        { id: `user-${now}`, role: "user", content: text, created_at: new Date(now).toISOString() },
        { id: reply.id, role: reply.role, content: reply.content, created_at: reply.created_at },
      ]);
    } catch {
      setMessages((held) => held.filter((m) => m.id !== pendingId));
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="cp-ask" data-testid="companion-ask">
      <button type="button" className="cp-ask-toggle" onClick={() => setOpen(!open)} data-testid="companion-ask-toggle">
        {t("capture.ask.title")}
        {!open && messages.length > 0 && <span className="cp-count">{messages.length}</span>}
      </button>
      {open && (
        <>
          <div className="cp-thread" ref={thread}>
            {messages.length === 0 && !sending && <p className="cp-muted">{t("capture.ask.empty")}</p>}
            {messages.map((m) => (
              <div key={m.id} className={`cp-bubble ${m.role === "user" ? "user" : "assistant"}`} data-testid="companion-ask-message">
                {m.content}
              </div>
            ))}
            {sending && (
              <div className="cp-bubble assistant" aria-label={t("capture.ask.thinking")}>
                •••
              </div>
            )}
          </div>
          <div className="cp-ask-row">
            <textarea
              rows={1}
              value={input}
              disabled={sending}
              placeholder={t("capture.ask.placeholder")}
              onChange={(e) => setInput(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey) {
                  e.preventDefault();
                  void send();
                }
              }}
            />
            <button type="button" disabled={sending || input.trim() === ""} onClick={() => void send()}>
              {t("capture.ask.send")}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
