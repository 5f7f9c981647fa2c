// The main window's help panel and the problem report it opens.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../lib/commands";
import { linkNotOpened } from "../components/openLink";
import { plugins } from "../lib/plugins";
import type { SupportDiagnostics } from "../gen/types";
import { useNavigationStore } from "../stores/navigationStore";
import { toast } from "../components/ui/Toaster";
import { helpConfig } from "./helpConfig";
import { useHelpStore } from "../stores/helpStore";
import { useFocusReturn } from "../components/ui/useFocusReturn";
import { composeReport, diagnosticsLines } from "./reportText";
import { MailUnavailable, chatUsable, deliverReport, loadDiagnostics, startChat } from "./support";
import "./help.css";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function useEscape(active: boolean, onEscape: () => void) {
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onEscape();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [active, onEscape]);
}

function Entry({ title, subtitle, onClick, testId }: { title: string; subtitle: string; onClick: () => void; testId: string }) {
  return (
    <button type="button" className="help-entry" data-testid={testId} onClick={onClick}>
      <span className="help-entry-title">{title}</span>
      <span className="help-entry-subtitle">{subtitle}</span>
    </button>
  );
}

export function HelpPanel() {
  const { t } = useTranslation();
  const open = useHelpStore((s) => s.open);
  const topic = useHelpStore((s) => s.topic);
  const runtime = useHelpStore((s) => s.runtime);
  const close = useHelpStore((s) => s.closeHelp);
  const panel = useRef<HTMLElement>(null);
  useEscape(open, close);
  useFocusReturn(open, panel);
  if (!open) return null;
  const config = helpConfig();
  const offerChat = config.chatKey !== null && runtime !== "failed";
  return (
    <div className="help-scrim" data-testid="help-scrim" onClick={close}>
      <aside ref={panel} className="help-panel" data-testid="help-panel" role="dialog" aria-label={t("help.title")} onClick={(e) => e.stopPropagation()}>
        <header className="help-head">
          <div>
            <h2 className="help-title">{t("help.title")}</h2>
            <p className="help-subtitle">{topic ? t(`help.topics.${topic}`) : t("help.subtitle")}</p>
          </div>
          <button type="button" className="help-close" aria-label={t("pages.close")} title={t("pages.close")} onClick={close}>
            ×
          </button>
        </header>
        {runtime === "failed" && config.chatKey !== null ? <p className="help-offline" data-testid="help-offline">{t("help.offline")}</p> : null}
        <div className="help-entries">
          {offerChat ? (
            <Entry
              testId="help-chat"
              title={t("help.chat.title")}
              subtitle={runtime === "loading" ? t("help.chat.connecting") : t("help.chat.subtitle")}
              onClick={() => {
                void startChat().then(async (chat) => {
                  if (!chat) return;
                  await chat.open().catch((e: unknown) => console.error("[help] chat open failed:", e));
                  useHelpStore.getState().closeHelp();
                });
              }}
            />
          ) : null}
          <Entry testId="help-report" title={t("help.report.title")} subtitle={t("help.report.subtitle")} onClick={() => useHelpStore.getState().openReport()} />
          <Entry
            testId="help-shortcuts"
            title={t("help.shortcuts.title")}
            subtitle={t("help.shortcuts.subtitle")}
            onClick={() => {
              useNavigationStore.getState().openSettingsPage("dictation");
              close();
            }}
          />
          <Entry
            testId="help-docs"
            title={t("help.docs.title")}
            subtitle={t("help.docs.subtitle")}
            onClick={() => {
              const url = config.helpCenterUrl;
              void commands.openDocsWindow(url).then(
                (r) => {
                  if (r.status === "error") return plugins.openerOpenUrl({ url });
                },
                () => plugins.openerOpenUrl({ url }),
              ).catch((e: unknown) => linkNotOpened(url, e));
              close();
            }}
          />
        </div>
      </aside>
    </div>
  );
}

export function ProblemReport() {
  const { t } = useTranslation();
  const open = useHelpStore((s) => s.reportOpen);
  const topic = useHelpStore((s) => s.topic);
  const runtime = useHelpStore((s) => s.runtime);
  const [text, setText] = useState("");
  const [review, setReview] = useState(false);
  const [diagnostics, setDiagnostics] = useState<SupportDiagnostics | null>(null);
  const [log, setLog] = useState<string[]>([]);
  const [includeLog, setIncludeLog] = useState(true);
  const [busy, setBusy] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const box = useRef<HTMLDivElement>(null);

  const close = () => {
    setText("");
    setReview(false);
    setLog([]);
    setBusy(false);
    setIncludeLog(true);
    useHelpStore.getState().closeReport();
  };
  // Escape closes a blank report only: what a person has written stays until they Cancel it
  // (or close it by its button or the scrim).
  useEscape(open, () => {
    if (text.trim() === "") close();
  });
  useFocusReturn(open, box);

  useEffect(() => {
    if (!open) return;
    let live = true;
    area.current?.focus();
    void loadDiagnostics().then((d) => live && setDiagnostics(d));
    void commands.supportLogExcerpt().then(
      (r) => {
        if (!live) return;
        if (r.status === "ok") setLog(r.data);
        else console.error("[help] log excerpt failed:", r.error);
      },
      (e: unknown) => console.error("[help] log excerpt failed:", e),
    );
    return () => {
      live = false;
    };
  }, [open]);

  if (!open) return null;
  const viaChat = chatUsable(runtime);

  const send = async () => {
    setBusy(true);
    let message: string | null = null;
    try {
      const attached = includeLog && log.length > 0 ? log : null;
      let logReference: string | null = null;
      if (attached) {
        const r = await commands.supportUploadLog(attached).catch((e: unknown) => ({ status: "error" as const, error: errorText(e) }));
        if (r.status === "ok") logReference = r.data;
        else console.error("[help] log upload failed:", r.error);
      }
      message = composeReport({ topicText: topic ? t(`help.topics.${topic}`) : null, description: text, diagnostics, log: attached, logReference });
      await deliverReport(message, t("help.report.emailSubject"));
      close();
    } catch (e) {
      if (e instanceof MailUnavailable && message !== null) {
        // No mail program took it: the report goes on the clipboard for the person to send
        // from wherever they write mail, and the dialog stays with what they typed.
        const report = message;
        const copied = await plugins.clipboardManagerWriteText({ text: report }).then(
          () => true,
          () => false,
        );
        const address = helpConfig().supportEmail;
        toast.error(t(copied ? "help.report.mailFailedCopied" : "help.report.mailFailed", { error: e.reason, address }), { duration: 20_000 });
      } else toast.error(errorText(e));
      setBusy(false);
    }
  };

  return (
    <div className="help-scrim help-scrim-center" data-testid="report-scrim" onClick={close}>
      <div ref={box} className="help-report" data-testid="problem-report" role="dialog" aria-label={t("help.report.title")} onClick={(e) => e.stopPropagation()}>
        <header className="help-head">
          <div>
            <h2 className="help-title">{t("help.report.title")}</h2>
            <p className="help-subtitle">{t("help.report.dialogSubtitle")}</p>
          </div>
          <button type="button" className="help-close" aria-label={t("pages.close")} title={t("pages.close")} onClick={close}>
            ×
          </button>
        </header>
        <textarea
          ref={area}
          className="help-report-text"
          data-testid="report-text"
          rows={5}
          placeholder={t("help.report.placeholder")}
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <details className="help-attached" open={review} onToggle={(e) => setReview(e.currentTarget.open)}>
          <summary>{t("help.report.reviewAttached")}</summary>
          <pre className="help-attached-block" data-testid="report-diagnostics">
            {diagnostics ? diagnosticsLines(diagnostics).join("\n") : t("help.report.noDiagnostics")}
          </pre>
          <pre className="help-attached-block" data-testid="report-log">
            {log.length > 0 ? log.join("\n") : t("help.report.noLog")}
          </pre>
        </details>
        {log.length > 0 ? (
          <label className="help-include-log">
            <input type="checkbox" checked={includeLog} onChange={(e) => setIncludeLog(e.target.checked)} />
            {t("help.report.includeLog", { count: log.length })}
          </label>
        ) : null}
        <footer className="help-report-actions">
          <button type="button" className="btn" onClick={close}>
            {t("help.report.cancel")}
          </button>
          <button type="button" className="btn btn-primary" data-testid="report-send" disabled={busy || text.trim() === ""} onClick={() => void send()}>
            {busy ? t("help.report.sending") : viaChat ? t("help.report.send") : t("help.report.sendEmail")}
          </button>
        </footer>
      </div>
    </div>
  );
}
