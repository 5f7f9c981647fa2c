// One question and the agent's reply: the user's text, the ledger of the agent's steps, the
// answer (outside input: it goes only through the sanitising markdown view), and why it ended.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Markdown } from "../components/Markdown";
import type { AgentStep } from "../gen/types";
import { visibleSteps } from "./agentChat";
import type { Turn } from "./agentChat";

function StepRow({ step }: { step: AgentStep }) {
  const { t } = useTranslation();
  switch (step.type) {
    case "thinking":
      return <li className="kn-step kn-step-thinking" data-step="thinking"><em>{step.text}</em></li>;
    case "tool_call":
      return (
        <li className="kn-step kn-step-call" data-step="tool_call">
          <span>{t("knowledge.agent.running", { name: step.name })}</span>
          {step.args && step.args !== "{}" ? <code className="kn-step-args">{step.args}</code> : null}
        </li>
      );
    case "tool_result":
      return (
        <li className="kn-step kn-step-result" data-step="tool_result" data-ok={step.ok ? "true" : "false"}>
          <span className={step.ok ? "kn-ok" : "kn-fail"} aria-hidden="true">
            {step.ok ? "✓" : "✗"}
          </span>
          <span className="kn-preview">{step.preview}</span>
        </li>
      );
    case "message":
      return <li className="kn-step kn-step-message" data-step="message">{step.text}</li>;
    case "error":
      return <li className="kn-step kn-step-error" data-step="error">{step.message}</li>;
    default:
      return null;
  }
}

function StepLedger({ turn }: { turn: Turn }) {
  const { t } = useTranslation();
  const steps = visibleSteps(turn.steps);
  // Open while the turn runs and folded once it ended, unless the user folded or unfolded it.
  const [folded, setFolded] = useState<boolean | null>(null);
  if (steps.length === 0 && !turn.running) return null;
  const open = folded === null ? turn.running : !folded;
  return (
    <div className="kn-ledger" data-testid="step-ledger" data-running={turn.running ? "true" : "false"}>
      <button
        type="button"
        className={turn.running ? "kn-ledger-head kn-shimmer" : "kn-ledger-head"}
        aria-expanded={open}
        onClick={() => setFolded(open)}
      >
        {turn.running ? t("knowledge.agent.thinking") : t("knowledge.agent.steps", { count: steps.length })}
      </button>
      {open ? (
        steps.length === 0 ? (
          <p className="kn-working">{t("knowledge.agent.working")}</p>
        ) : (
          <ol className="kn-steps">
            {steps.map((s, i) => (
              <StepRow key={i} step={s} />
            ))}
          </ol>
        )
      ) : null}
    </div>
  );
}

export function TurnView({ turn }: { turn: Turn }) {
  const { t } = useTranslation();
  return (
    <article className="kn-turn" data-testid="turn" data-turn-id={turn.id}>
      {turn.userMessage !== "" ? (
        <div className="kn-user" data-testid="user-message">
          {turn.userMessage}
        </div>
      ) : null}
      <StepLedger turn={turn} />
      {turn.answer !== null ? (
        <div className="kn-answer" data-testid="answer">
          <Markdown>{turn.answer}</Markdown>
        </div>
      ) : null}
      {turn.stopped && turn.answer === null ? (
        <p className="kn-stopped" data-testid="stopped">
          {t("chat.stopped")}
        </p>
      ) : null}
      {turn.error ? (
        <div className="kn-error" role="alert" data-testid="turn-error">
          {turn.error}
        </div>
      ) : null}
    </article>
  );
}

export function ApprovalCard({
  name,
  args,
  onAnswer,
}: {
  name: string;
  args: string;
  onAnswer: (approved: boolean) => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="kn-approval" role="alertdialog" aria-label={t("knowledge.agent.approval.title")} data-testid="approval">
      <h3>{t("knowledge.agent.approval.title")}</h3>
      <p>{t("knowledge.agent.approval.run", { name })}</p>
      {name === "view_image" ? <p className="kn-approval-note">{t("knowledge.agent.approval.viewImage")}</p> : null}
      {args && args !== "{}" ? <pre className="kn-approval-args">{args}</pre> : null}
      <div className="kn-approval-actions">
        <button type="button" className="btn btn-primary" onClick={() => onAnswer(true)}>
          {t("knowledge.agent.approval.approve")}
        </button>
        <button type="button" className="btn" onClick={() => onAnswer(false)}>
          {t("knowledge.agent.approval.deny")}
        </button>
      </div>
    </div>
  );
}
