// The main window's chat with the vault agent: stored conversations on the left, the shown
// conversation on the right with live steps, the approval card and the composer.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigationStore } from "../stores";
import { LocalAiSetupDialog } from "../local-ai/LocalAiSetupDialog";
import type { AgentConversationSummary, KnowledgeCapability } from "../gen/types";
import { groupConversations } from "./agentChat";
import { NEW_CHAT_DRAFT, useAgentChatStore } from "./agentChatStore";
import { Composer } from "./Composer";
import { ApprovalCard, TurnView } from "./TurnView";
import "./knowledge.css";

const SUGGESTIONS = ["recentDecisions", "openActions", "followUp", "person"] as const;

const HOVER_WIDTH = 200;
const HOVER_GAP = 8;
const EDGE = 12;

function CapabilityLine({ capability }: { capability: KnowledgeCapability | null }) {
  const { t } = useTranslation();
  const anchor = useRef<HTMLButtonElement>(null);
  const card = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(false);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  // Above the anchor; below it when the card would come closer than 12 px to the top.
  useLayoutEffect(() => {
    if (!shown || !anchor.current || !card.current) return;
    const a = anchor.current.getBoundingClientRect();
    const h = card.current.offsetHeight;
    let top = a.top - HOVER_GAP - h;
    if (top < EDGE) top = a.bottom + HOVER_GAP;
    const left = Math.max(EDGE, Math.min(a.left + a.width / 2 - HOVER_WIDTH / 2, window.innerWidth - EDGE - HOVER_WIDTH));
    setPlace({ left, top });
  }, [shown]);

  if (!capability) return null;
  const mode = capability.mode;
  const key = mode === "full" ? "full" : mode === "light" ? "light" : "notConfigured";
  const modelText = mode === "not_configured" ? "—" : capability.model || capability.provider_id || "—";
  return (
    <div className="kn-capability" data-testid="capability" data-mode={mode}>
      <span className={`kn-badge kn-badge-${key}`}>
        <span className="kn-dot" aria-hidden="true" />
        {t(`knowledge.chat.mode.${key}`)}
      </span>
      <span className="kn-model">{modelText}</span>
      <button
        ref={anchor}
        type="button"
        className="kn-why"
        onMouseEnter={() => setShown(true)}
        onMouseLeave={() => setShown(false)}
        onFocus={() => setShown(true)}
        onBlur={() => setShown(false)}
      >
        {t("knowledge.chat.mode.learnMore")}
      </button>
      {shown ? (
        <div
          ref={card}
          role="tooltip"
          className="kn-hovercard"
          style={{ width: HOVER_WIDTH, left: place?.left ?? -9999, top: place?.top ?? -9999 }}
        >
          {t(`knowledge.chat.mode.${key}Why`)}
        </div>
      ) : null}
    </div>
  );
}

function SetupCard({ onLocal }: { onLocal: () => void }) {
  const { t } = useTranslation();
  const openSection = useNavigationStore((s) => s.setCurrentSection);
  return (
    <div className="kn-setup" data-testid="setup-card">
      <h3>{t("knowledge.setup.title")}</h3>
      <p>{t("knowledge.setup.body")}</p>
      <div className="kn-setup-actions">
        <button type="button" className="btn btn-primary" onClick={onLocal}>
          {t("knowledge.setup.local")}
        </button>
        <button type="button" className="btn" onClick={() => openSection("settings")}>
          {t("knowledge.setup.cloud")}
        </button>
      </div>
    </div>
  );
}

function ConversationRow({ c, active }: { c: AgentConversationSummary; active: boolean }) {
  const { t } = useTranslation();
  const select = useAgentChatStore((s) => s.selectConversation);
  const rename = useAgentChatStore((s) => s.rename);
  const remove = useAgentChatStore((s) => s.remove);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(c.title);
  const done = useRef(false);
  // A field ended from the keys (Enter or Escape) gives them back to the row's Rename button it
  // was opened from; left alone they would fall to the page, where they reach nothing. The row's
  // buttons show only while the row holds the keys, so its title takes them first (and keeps
  // them should the button still take none).
  const keysBack = useRef(false);
  const titleButton = useRef<HTMLButtonElement>(null);
  const renameButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (editing || !keysBack.current) return;
    keysBack.current = false;
    titleButton.current?.focus();
    renameButton.current?.focus();
  }, [editing]);

  const commit = () => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    if (draft.trim() !== "" && draft.trim() !== c.title) void rename(c.id, draft);
  };

  if (editing) {
    return (
      <li className="kn-row kn-row-editing">
        <input
          autoFocus
          value={draft}
          aria-label={t("chat.rename")}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              // Kept from the button the keys go back to, which Enter would press again.
              e.preventDefault();
              keysBack.current = true;
              commit();
            }
            if (e.key === "Escape") {
              e.stopPropagation();
              keysBack.current = true;
              done.current = true;
              setEditing(false);
            }
          }}
        />
      </li>
    );
  }
  return (
    <li className={active ? "kn-row kn-row-active" : "kn-row"} data-testid="conversation" data-id={c.id} aria-current={active || undefined}>
      <button ref={titleButton} type="button" className="kn-row-title" onClick={() => void select(c.id)}>
        {c.title}
      </button>
      <span className="kn-row-actions">
        <button
          ref={renameButton}
          type="button"
          className="kn-row-action"
          onClick={() => {
            done.current = false;
            setDraft(c.title);
            setEditing(true);
          }}
        >
          {t("chat.rename")}
        </button>
        <button type="button" className="kn-row-action" onClick={() => void remove(c.id)}>
          {t("chat.delete")}
        </button>
      </span>
    </li>
  );
}

function ConversationList() {
  const { t } = useTranslation();
  const conversations = useAgentChatStore((s) => s.conversations);
  const activeId = useAgentChatStore((s) => s.activeId);
  const newChat = useAgentChatStore((s) => s.newChat);
  const groups = groupConversations(conversations);
  return (
    <nav className="kn-list" aria-label={t("chat.brand")}>
      <button type="button" className="btn kn-new" onClick={newChat}>
        {t("chat.newChat")}
      </button>
      {conversations.length === 0 ? <p className="kn-empty-list">{t("chat.noConversations")}</p> : null}
      {groups.map((g) => (
        <section key={g.group} className="kn-group" data-group={g.group}>
          <h4>{t(`chat.groups.${g.group}`)}</h4>
          <ul>
            {g.items.map((c) => (
              <ConversationRow key={c.id} c={c} active={c.id === activeId} />
            ))}
          </ul>
        </section>
      ))}
    </nav>
  );
}

export function KnowledgeView() {
  const { t } = useTranslation();
  const s = useAgentChatStore();
  const [setupOpen, setSetupOpen] = useState(false);
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void useAgentChatStore.getState().loadConversations();
    void useAgentChatStore.getState().loadCapability();
  }, []);

  const turns = s.activeId ? (s.turnsByConv[s.activeId] ?? []) : [];
  const last = turns[turns.length - 1];
  const shownRuns = s.isRunning && s.activeId !== null && s.runningConvId === s.activeId;
  const notConfigured = s.capability?.mode === "not_configured";
  const composerDisabled = notConfigured || (s.isRunning && !shownRuns);
  const empty = turns.length === 0 && !s.loadingConversation;

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [turns.length, last?.steps.length, last?.answer]);

  const composer = (
    <Composer
      running={shownRuns}
      disabled={composerDisabled}
      onSend={(text) => void s.send(text)}
      onStop={() => void s.stop()}
      autoFocus={empty}
      draftKey={s.activeId ?? NEW_CHAT_DRAFT}
    />
  );

  return (
    <div className="kn-view" data-testid="knowledge-view">
      <ConversationList />
      <main className="kn-pane">
        {!s.conversationsLoaded ? <div className="kn-veil" data-testid="list-loading" /> : null}
        {s.loadingConversation ? (
          <p className="kn-loading">{t("knowledge.loading")}</p>
        ) : empty ? (
          <div className="kn-welcome">
            <div className="kn-brand-mark" aria-hidden="true">✦</div>
            <h2 className="kn-brand">{t("chat.brand")}</h2>
            <p className="kn-greeting">{t("chat.greeting")}</p>
            {notConfigured ? <SetupCard onLocal={() => setSetupOpen(true)} /> : null}
            {composer}
            <ul className="kn-suggestions">
              {SUGGESTIONS.map((k) => (
                <li key={k}>
                  <button
                    type="button"
                    className="kn-suggestion"
                    disabled={s.isRunning || notConfigured}
                    onClick={() => void s.send(t(`knowledge.agent.suggestions.${k}`))}
                  >
                    {t(`knowledge.agent.suggestions.${k}`)}
                  </button>
                </li>
              ))}
            </ul>
            <CapabilityLine capability={s.capability} />
          </div>
        ) : (
          <div className="kn-thread">
            <div className="kn-turns" data-testid="turns">
              {turns.map((turn) => (
                <TurnView key={turn.id} turn={turn} />
              ))}
              <div ref={end} />
            </div>
            {shownRuns && s.pendingApproval ? (
              <ApprovalCard
                name={s.pendingApproval.name}
                args={s.pendingApproval.args}
                onAnswer={(approved) => void s.approve(approved)}
              />
            ) : null}
            {composer}
            <CapabilityLine capability={s.capability} />
          </div>
        )}
      </main>
      <LocalAiSetupDialog
        open={setupOpen}
        onClose={() => {
          setSetupOpen(false);
          void useAgentChatStore.getState().loadCapability();
        }}
      />
    </div>
  );
}
