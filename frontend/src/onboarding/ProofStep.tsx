// "Say something.": hold the button, speak, let go, and see the words come back from the
// default speech model on this machine. Three failed attempts, or a model that cannot be had,
// offer help and a way past.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../lib/commands";
import { plugins } from "../lib/plugins";
import { useModelsStore } from "../stores/modelsStore";
import type { ProofOutcome } from "../gen/types";
import { defaultModel, defaultModelBusy, ensureCatalogue, startDefaultDownload } from "./actions";
import { DEFAULT_SPEECH_MODEL, SUPPORT_ADDRESS, failureKey, givenUp, helpReport, mailtoOf, modelErrorKey, proofHold } from "./flow";
import type { ModelError, StepProps } from "./flow";

type ProofState = "preparing" | "ready" | "listening" | "working" | "passed" | "failed";
const KEEP_HOLDING_MS = 1800;
const TICK_MS = 100;

function useModelReady(setModelError: (e: ModelError) => void): boolean {
  const downloaded = useModelsStore((s) => s.models.find((m) => m.id === DEFAULT_SPEECH_MODEL)?.is_downloaded === true);
  const busy = useModelsStore((s) => s.downloading[DEFAULT_SPEECH_MODEL] === true || s.extracting[DEFAULT_SPEECH_MODEL] === true);
  const [activated, setActivated] = useState(false);
  const entered = useRef(false);
  const activating = useRef(false);

  useEffect(() => {
    if (entered.current) return;
    entered.current = true;
    void (async () => {
      await ensureCatalogue();
      const model = defaultModel();
      if (!model) {
        setModelError("missing");
        return;
      }
      if (!model.is_downloaded && !defaultModelBusy() && !(await startDefaultDownload())) setModelError("download");
    })();
  }, [setModelError]);

  useEffect(() => {
    if (!downloaded || busy || activating.current) return;
    activating.current = true;
    void (async () => {
      if (!(await useModelsStore.getState().selectModel(DEFAULT_SPEECH_MODEL))) {
        setModelError("select");
        return;
      }
      await commands.setDictationSttProvider("local").catch(() => undefined);
      const settings = await commands.getAppSettings().catch(() => null);
      if (settings?.status === "ok" && !settings.data.meeting_transcription_model?.trim()) {
        const r = await commands.changeMeetingTranscriptionModelSetting(DEFAULT_SPEECH_MODEL).catch((e: unknown) => ({ status: "error" as const, error: String(e) }));
        if (r.status === "error") console.error("Failed to set the meeting transcription model:", r.error);
      }
      setActivated(true);
    })();
  }, [downloaded, busy, setModelError]);

  return activated;
}

export function ProofStep({ complete, skip }: StepProps) {
  const { t, i18n } = useTranslation();
  const [modelError, setModelError] = useState<ModelError | null>(null);
  const ready = useModelReady(setModelError);
  const [state, setState] = useState<ProofState>("preparing");
  const [attempts, setAttempts] = useState(0);
  const [outcome, setOutcome] = useState<ProofOutcome | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // The recorder's own words for a refused start, which the "unavailable" text carries.
  const [reason, setReason] = useState("");
  // Why the help request did not reach a mail program, and what to do instead.
  const [helpNote, setHelpNote] = useState<string | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const listening = useRef(false);
  const hold = useRef<ReturnType<typeof proofHold> | null>(null);
  const ticker = useRef<ReturnType<typeof setInterval> | null>(null);

  useEffect(() => {
    if (ready && state === "preparing") setState("ready");
  }, [ready, state]);

  // Leaving the step mid-attempt drops the recording.
  useEffect(
    () => () => {
      if (ticker.current) clearInterval(ticker.current);
      if (listening.current) void hold.current?.cancel();
    },
    [],
  );

  const fail = (status: string, result: ProofOutcome | null, why = "") => {
    setOutcome(result);
    setFailure(status);
    setReason(why);
    setAttempts((a) => a + 1);
    setState("failed");
  };

  const press = async (e: React.PointerEvent<HTMLButtonElement>) => {
    if (!(state === "ready" || state === "failed") || !ready) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setState("listening");
    listening.current = true;
    const started = Date.now();
    setElapsed(0);
    ticker.current = setInterval(() => setElapsed(Date.now() - started), TICK_MS);
    const current = proofHold({
      start: () => commands.startOnboardingProof(),
      stop: () => commands.stopOnboardingProof(),
      cancel: () => commands.cancelOnboardingProof(),
    });
    hold.current = current;
    const refused = await current.started;
    // A hold let go meanwhile says the refusal itself, on its release.
    if (refused === null || !listening.current) return;
    console.error("Failed to start the proof recording:", refused);
    listening.current = false;
    if (ticker.current) clearInterval(ticker.current);
    fail("unavailable", null, refused);
  };

  const release = async () => {
    if (!listening.current || !hold.current) return;
    listening.current = false;
    if (ticker.current) clearInterval(ticker.current);
    setState("working");
    const end = await hold.current.release();
    if (end.kind === "refused") {
      console.error("Failed to start the proof recording:", end.reason);
      fail("unavailable", null, end.reason);
    } else if (end.kind === "stop_failed") {
      console.error("Failed to stop the proof recording:", end.reason);
      fail("failed", null);
    } else if (end.outcome.status === "ok") {
      setOutcome(end.outcome);
      setFailure(null);
      setState("passed");
    } else fail(end.outcome.status, end.outcome);
  };

  const stuck = givenUp(attempts, modelError);
  const passed = state === "passed";
  const cause = modelError ? t(modelErrorKey(modelError)) : failure ? t(failureKey(failure), { error: reason }) : "";

  const help = async () => {
    const report = helpReport(cause, attempts, outcome, defaultModel()?.id ?? DEFAULT_SPEECH_MODEL, i18n.language);
    try {
      await plugins.openerOpenUrl({ url: mailtoOf(report) });
      setHelpNote(null);
    } catch (error) {
      // No mail program took it: the details go on the clipboard, to send from anywhere.
      console.error("Failed to open the mail program:", error);
      const why = error instanceof Error ? error.message : String(error);
      const copied = await plugins.clipboardManagerWriteText({ text: `${report.subject}\n\n${report.body}` }).then(
        () => true,
        () => false,
      );
      setHelpNote(t(copied ? "help.report.mailFailedCopied" : "help.report.mailFailed", { error: why, address: SUPPORT_ADDRESS }));
    }
  };

  let label: string;
  if (modelError && !ready) label = t(modelErrorKey(modelError));
  else if (state === "preparing") label = t("onboarding.proof.preparing");
  else if (state === "listening") label = elapsed < KEEP_HOLDING_MS ? t("onboarding.proof.keepHolding") : t("onboarding.proof.listening");
  else if (state === "working") label = t("onboarding.proof.working");
  else label = t("onboarding.proof.hold");

  return (
    <section className="ob-proof" data-testid="onboarding-proof" data-state={state}>
      <p className="ob-eyebrow">{t("onboarding.proof.eyebrow")}</p>
      <h1>{t("onboarding.proof.title")}</h1>
      <p className="ob-subtitle">{t("onboarding.proof.subtitle")}</p>
      <button
        type="button"
        className="ob-proof-button"
        data-testid="onboarding-proof-button"
        disabled={!ready || state === "working" || passed}
        onPointerDown={(e) => void press(e)}
        onPointerUp={() => void release()}
        onPointerCancel={() => void release()}
      >
        {label}
      </button>
      {passed && outcome ? (
        <div className="ob-proof-passed" data-testid="onboarding-proof-passed">
          <blockquote>“{outcome.text}”</blockquote>
          <p>{t("onboarding.proof.passed")}</p>
        </div>
      ) : null}
      {!passed && (failure || modelError) ? (
        <div className="ob-proof-failed" data-testid="onboarding-proof-failed" data-attempts={attempts}>
          <p>{cause}</p>
          <p>{stuck ? t("onboarding.proof.notWorking") : t("onboarding.proof.again")}</p>
          {stuck ? (
            <button type="button" onClick={() => void help()}>
              {t("onboarding.proof.help")}
            </button>
          ) : null}
          {stuck && helpNote ? (
            <p role="alert" data-testid="onboarding-proof-help-failed">
              {helpNote}
            </p>
          ) : null}
        </div>
      ) : null}
      <footer className="ob-footer">
        {stuck && !passed ? (
          <button type="button" disabled={state === "listening" || state === "working"} onClick={skip}>
            {t("onboarding.proof.continueAnyway")}
          </button>
        ) : null}
        <button type="button" className="ob-primary" disabled={!passed} onClick={complete}>
          {t("onboarding.proof.continue")}
        </button>
      </footer>
    </section>
  );
}
