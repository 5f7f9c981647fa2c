// The full-window onboarding flow of a new user: four screens with a progress bar, each step
// checkpointed so that a closed program resumes where it was, and the speech-model strip while
// the default model is on its way.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../components/ui/Toaster";
import { commands } from "../lib/commands";
import { useModelsStore } from "../stores/modelsStore";
import { track } from "./actions";
import { DEFAULT_SPEECH_MODEL, nextStep, progressOf } from "./flow";
import type { Step } from "./flow";
import { ProjectsStep } from "./ProjectsStep";
import { ProofStep } from "./ProofStep";
import { SetupStep } from "./SetupStep";
import { WelcomeStep } from "./WelcomeStep";
import "./onboarding.css";

function ModelStrip() {
  const { t } = useTranslation();
  const model = useModelsStore((s) => s.models.find((m) => m.id === DEFAULT_SPEECH_MODEL));
  const downloading = useModelsStore((s) => s.downloading[DEFAULT_SPEECH_MODEL] === true);
  const extracting = useModelsStore((s) => s.extracting[DEFAULT_SPEECH_MODEL] === true);
  const percentage = useModelsStore((s) => s.progress[DEFAULT_SPEECH_MODEL]?.percentage ?? 0);
  if (model?.is_downloaded || !(downloading || extracting)) return null;
  const shown = Math.round(Math.min(100, Math.max(0, percentage)));
  return (
    <div className="ob-strip" data-testid="onboarding-model-strip">
      <span>{extracting ? t("onboarding.modelStrip.installing") : `${t("onboarding.modelStrip.downloading")} ${shown}%`}</span>
      <div className={extracting ? "ob-strip-bar ob-strip-dim" : "ob-strip-bar"}>
        <div style={{ width: `${extracting ? 100 : shown}%` }} />
      </div>
    </div>
  );
}

export function OnboardingFlow({ initialStep, onDone }: { initialStep: Step; onDone(): void }) {
  const { t } = useTranslation();
  const [step, setStep] = useState<Step>(initialStep);

  useEffect(() => {
    void useModelsStore.getState().initialize();
  }, []);

  const go = useCallback(
    async (to: Step) => {
      if (to === "done") {
        const r = await commands.markOnboardingCompleted().catch((e: unknown) => ({ status: "error" as const, error: String(e) }));
        if (r.status === "error") {
          console.error("Failed to complete onboarding:", r.error);
          toast.error(t("onboarding.saveFailed"));
          return;
        }
        track("onboarding_completed");
        onDone();
        return;
      }
      setStep(to);
      const saved = await commands.setOnboardingStep(to).catch((e: unknown) => ({ status: "error" as const, error: String(e) }));
      if (saved.status === "error") console.error("Failed to checkpoint onboarding step:", saved.error);
    },
    [onDone, t],
  );

  const complete = useCallback(() => {
    track("onboarding_step_completed", { step });
    void go(nextStep(step));
  }, [go, step]);

  const skip = useCallback(() => {
    track("onboarding_step_skipped", { step });
    void commands
      .recordOnboardingGap(step)
      .then((r) => r.status === "error" && console.error("Failed to record onboarding gap:", r.error))
      .catch((e: unknown) => console.error("Failed to record onboarding gap:", e));
    void go(nextStep(step));
  }, [go, step]);

  const props = { complete, skip };
  return (
    <div className="onboarding" data-testid="onboarding" data-step={step}>
      <div className="ob-progress" role="progressbar" aria-label={t("onboarding.progress")} aria-valuemin={0} aria-valuemax={1} aria-valuenow={progressOf(step)}>
        <div style={{ width: `${progressOf(step) * 100}%` }} />
      </div>
      <div className="ob-step" key={step}>
        {step === "welcome" ? <WelcomeStep {...props} /> : null}
        {step === "projects" ? <ProjectsStep {...props} /> : null}
        {step === "setup" ? <SetupStep {...props} /> : null}
        {step === "proof" ? <ProofStep {...props} /> : null}
      </div>
      <ModelStrip />
    </div>
  );
}
