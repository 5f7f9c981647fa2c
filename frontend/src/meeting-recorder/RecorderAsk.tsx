// The recorder's Ask tab: the followed session's chat. The question shows at once as pending;
// the answer replaces it with the final question and the reply; a failure says why and puts the
// question back into the field. A question belongs to the meeting it was asked in: when the
// recorder has moved on to the next meeting by the time it is answered, that meeting's chat is
// left alone (the answer is kept in the asked meeting's chat file).
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../lib/commands";

interface Message {
  id: string;
  role: string;
  content: string;
  pending?: boolean;
}

export function RecorderAsk({ sessionId }: { sessionId: string | null }) {
  const { t } = useTranslation();
  const [messages, setMessages] = useState<Message[]>([]);
  const [heldFor, setHeldFor] = useState<string | null>(null);
  const [input, setInput] = useState("");
  // The meeting whose question is on its way.
  const [waitingFor, setWaitingFor] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const shown = useRef(sessionId);
  shown.current = sessionId;
  const waiting = waitingFor !== null && waitingFor === sessionId;

  useEffect(() => {
    if (!sessionId || heldFor === sessionId) return;
    let live = true;
    void commands
      .getSessionChatMessages(sessionId)
      .then((result) => {
        if (!live || result.status !== "ok") return;
        setMessages(result.data.map((m) => ({ id: m.id, role: m.role, content: m.content })));
        setHeldFor(sessionId);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [sessionId, heldFor]);

  useEffect(() => {
    const el = list.current;
    if (el && typeof el.scrollTo === "function") el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [messages, waiting]);

  const send = async () => {
    const text = input.trim();
    if (text === "" || waiting || !sessionId) return;
    const asked = sessionId;
    setInput("");
    setError(null);
    const pendingId = `pending-${Date.now()}`;
    setMessages((held) => [...held, { id: pendingId, role: "user", content: text, pending: true }]);
    setWaitingFor(asked);
    try {
      const result = await commands.chatWithSession(asked, text);
      if (shown.current !== asked) return;
      if (result.status !== "ok") throw new Error(result.error);
      const reply = result.data;
      setMessages((held) => [
        ...held.filter((m) => m.id !== pendingId),
        { id: `user-${Date.now()}`, role: "user", content: text },
        { id: reply.id, role: reply.role, content: reply.content },
      ]);
    } catch (failure) {
      if (shown.current !== asked) return;
      setMessages((held) => held.filter((m) => m.id !== pendingId));
      // The question that got no answer comes back into the field, unless something new was typed.
      setInput((typed) => (typed === "" ? text : typed));
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setWaitingFor((current) => (current === asked ? null : current));
    }
  };

  return (
    <div className="mr-ask">
      <div className="mr-ask-list" ref={list} data-testid="recorder-ask-list">
        {messages.length === 0 && !waiting && <p className="mr-empty">{t("meetingRecorder.ask.empty")}</p>}
        {messages.map((m) => (
          <div key={m.id} className={`mr-bubble ${m.role === "user" ? "user" : "assistant"}`} data-testid="recorder-ask-message" data-role={m.role}>
            {m.content}
          </div>
        ))}
        {waiting && (
          <div className="mr-bubble assistant mr-dots" aria-label={t("meetingRecorder.ask.thinking")}>
            <span>•</span>
            <span>•</span>
            <span>•</span>
          </div>
        )}
      </div>
      {error !== null && (
        <p className="mr-ask-error" role="alert" data-testid="recorder-ask-error">
          {error}
        </p>
      )}
      <div className="mr-ask-input">
        <span aria-hidden="true">✦</span>
        <input
          value={input}
          disabled={waiting}
          placeholder={t("meetingRecorder.ask.placeholder")}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void send();
          }}
          data-testid="recorder-ask-input"
        />
      </div>
    </div>
  );
}
