// "Think out loud.": the permissions the platform gates, the detailed-logs switch, and the
// default speech model fetched in the background. On Linux no permission is gated and the step
// can be left at once.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Switch } from "../settings/blocks";
import { permissionSnapshots } from "../settings/permissions";
import type { PermissionId, PermissionSnapshot } from "../settings/permissions";
import { toast } from "../components/ui/Toaster";
import { commands } from "../lib/commands";
import { platform } from "../lib/shell";
import { plugins } from "../lib/plugins";
import { useModelsStore } from "../stores/modelsStore";
import { useSettingsStore } from "../stores/settingsStore";
import { ensureCatalogue, initializeInputs, startDefaultDownload } from "./actions";
import { DEFAULT_SPEECH_MODEL } from "./flow";
import type { StepProps } from "./flow";

type RowState = "granted" | "needed" | "waiting" | "denied";
const ROWS: readonly PermissionId[] = ["microphone", "accessibility", "audio_capture", "screen_recording"];
const WAIT_LIMIT_MS = 120_000;
const FAST_POLL_MS = 750;
const SLOW_POLL_MS = 1500;
const FAST_POLLS = 6;
const MAX_FAILED_CHECKS = 3;

export function rowsShown(os: string): readonly PermissionId[] {
  if (os === "macos") return ROWS;
  if (os === "windows") return ["microphone"];
  return [];
}

function grantedIn(s: PermissionSnapshot, p: PermissionId): boolean {
  if (p === "microphone") return s.microphoneGranted;
  if (p === "accessibility") return s.accessibilityGranted;
  if (p === "audio_capture") return s.audioCaptureGranted;
  return s.screenRecordingGranted;
}

function ModelLine() {
  const { t } = useTranslation();
  const model = useModelsStore((s) => s.models.find((m) => m.id === DEFAULT_SPEECH_MODEL));
  const downloading = useModelsStore((s) => s.downloading[DEFAULT_SPEECH_MODEL] === true);
  const extracting = useModelsStore((s) => s.extracting[DEFAULT_SPEECH_MODEL] === true);
  const percentage = useModelsStore((s) => s.progress[DEFAULT_SPEECH_MODEL]?.percentage ?? 0);
  let text: string | null = null;
  if (model?.is_downloaded && !extracting) text = t("onboarding.setup.model.ready");
  else if (extracting) text = t("onboarding.setup.model.unpacking");
  else if (downloading) text = `${t("onboarding.setup.model.fetching")}${Math.round(Math.min(100, Math.max(0, percentage)))}%`;
  if (!text) return null;
  return (
    <p className="ob-model-line" data-testid="onboarding-model-line">
      {text}
    </p>
  );
}

function useBackgroundDownloads(): void {
  const { t } = useTranslation();
  useEffect(() => {
    void (async () => {
      await ensureCatalogue();
      if (!(await startDefaultDownload())) toast.error(t("onboarding.setup.downloadFailed"));
      const caps = await commands.getMeetingRecordingCapabilities().catch(() => null);
      if (!caps || caps.status === "error" || !caps.data.system_audio_capture.supported) return;
      const status = await commands.getDiarizationModelStatus().catch(() => null);
      if (!status || status.status === "error") return;
      const d = status.data;
      if (d.is_downloading || (d.segmentation_downloaded && d.embedding_downloaded)) return;
      const r = await commands.downloadDiarizationModels().catch((e: unknown) => ({ status: "error" as const, error: String(e) }));
      if (r.status === "error") console.error("Failed to download the speaker models:", r.error);
    })();
    // Once on entry.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

function usePermissionRows(os: string) {
  const { t } = useTranslation();
  const shown = rowsShown(os);
  const [rows, setRows] = useState<Record<string, RowState>>({});
  const waitTimers = useRef(new Map<PermissionId, ReturnType<typeof setTimeout>>());
  const poll = useRef<{ timer: ReturnType<typeof setTimeout> | null; count: number; failures: number }>({ timer: null, count: 0, failures: 0 });
  const micSeen = useRef(false);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  const refreshDevices = () => {
    void useSettingsStore.getState().refreshAudioDevices();
    void useSettingsStore.getState().refreshOutputDevices();
  };

  const stopWaiting = (p: PermissionId) => {
    const timer = waitTimers.current.get(p);
    if (timer) clearTimeout(timer);
    waitTimers.current.delete(p);
  };

  const apply = (s: PermissionSnapshot, fromPoll: boolean) => {
    setRows((current) => {
      const next = { ...current };
      for (const p of shown) {
        if (grantedIn(s, p)) {
          if (next[p] === "waiting") stopWaiting(p);
          next[p] = "granted";
        } else if (next[p] === "waiting" && fromPoll) {
          const capsDenied =
            (p === "audio_capture" && s.meetingCapabilities?.audio_capture_permission === "denied") ||
            (p === "screen_recording" && s.meetingCapabilities?.screen_recording_permission === "denied");
          if ((p === "microphone" && s.microphoneRequiresManualGrant) || capsDenied) {
            stopWaiting(p);
            next[p] = "denied";
          }
        } else if (!fromPoll && next[p] === undefined) next[p] = "needed";
      }
      return next;
    });
    if (s.microphoneGranted && !micSeen.current) {
      micSeen.current = true;
      if (fromPoll) refreshDevices();
    }
  };

  const schedulePoll = () => {
    const state = poll.current;
    if (state.timer) return;
    const delay = state.count < FAST_POLLS ? FAST_POLL_MS : SLOW_POLL_MS;
    state.timer = setTimeout(() => {
      state.timer = null;
      state.count++;
      void permissionSnapshots.read().then(
        (s) => {
          state.failures = 0;
          apply(s, true);
          if (Object.values(rowsRef.current).includes("waiting")) schedulePoll();
        },
        () => {
          state.failures++;
          if (state.failures >= MAX_FAILED_CHECKS) toast.error(t("onboarding.setup.checkFailed"));
          else schedulePoll();
        },
      );
    }, delay);
  };

  useEffect(() => {
    // Linux gates nothing: the key synthesiser and the shortcuts can start with the step.
    if (os === "linux") void initializeInputs().catch((e: unknown) => console.error("Failed to initialise input:", e));
    if (shown.length === 0) return;
    void permissionSnapshots.read().then(
      (s) => {
        apply(s, false);
        if (os === "windows") {
          if (s.microphoneGranted) refreshDevices();
          void initializeInputs().catch((e: unknown) => console.error("Failed to initialise input:", e));
        }
      },
      () => {
        if (os === "macos") toast.error(t("onboarding.setup.checkFailed"));
        setRows(Object.fromEntries(shown.map((p) => [p, os === "macos" ? "needed" : "granted"])));
      },
    );
    const timers = waitTimers.current;
    const pollState = poll.current;
    return () => {
      for (const timer of timers.values()) clearTimeout(timer);
      if (pollState.timer) clearTimeout(pollState.timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [os]);

  const grant = async (p: PermissionId) => {
    setRows((r) => ({ ...r, [p]: "waiting" }));
    stopWaiting(p);
    waitTimers.current.set(
      p,
      setTimeout(() => setRows((r) => (r[p] === "waiting" ? { ...r, [p]: "needed" } : r)), WAIT_LIMIT_MS),
    );
    try {
      if (p === "microphone" && os === "windows") {
        const r = await commands.openMicrophonePreferences();
        if (r.status === "error") throw new Error(r.error);
      } else if (p === "microphone") {
        const r = await commands.requestMicrophonePermission();
        if (r.status === "error") throw new Error(r.error);
        if (r.data === false) setRows((rs) => ({ ...rs, microphone: "denied" }));
      } else if (p === "audio_capture" || p === "screen_recording") {
        const r = p === "audio_capture" ? await commands.requestAudioCapturePermission() : await commands.requestMeetingScreenRecordingPermission();
        if (r.status === "error") throw new Error(r.error);
        if (r.data === "granted" || r.data === "denied") {
          stopWaiting(p);
          setRows((rs) => ({ ...rs, [p]: r.data === "granted" ? "granted" : "denied" }));
        }
      } else {
        await plugins.macosPermissionsRequestAccessibilityPermission();
      }
    } catch (e) {
      console.error("Failed to request permission:", e);
      toast.error(t("onboarding.setup.requestFailed"));
      stopWaiting(p);
      setRows((rs) => ({ ...rs, [p]: "needed" }));
    }
    permissionSnapshots.drop();
    poll.current.count = 0;
    poll.current.failures = 0;
    schedulePoll();
  };

  return { shown, rows, grant };
}

export function canContinue(os: string, rows: Record<string, RowState>): boolean {
  if (os !== "macos") return true;
  const ok = (p: PermissionId) => rows[p] === "granted";
  return (ok("accessibility") && ok("microphone")) || ok("audio_capture");
}

export function SetupStep({ complete }: StepProps) {
  const { t } = useTranslation();
  const os = platform();
  useBackgroundDownloads();
  const { shown, rows, grant } = usePermissionRows(os);
  const settingsLoaded = useSettingsStore((s) => s.settings !== null && !s.isLoading);
  const full = useSettingsStore((s) => s.settings?.telemetry_mode === "full");
  const writing = useSettingsStore((s) => s.isUpdating.telemetry_mode === true);

  useEffect(() => {
    if (useSettingsStore.getState().isLoading) void useSettingsStore.getState().initialize();
  }, []);

  const subtitle = os === "windows" ? t("onboarding.setup.subtitleWindows") : os === "macos" ? t("onboarding.setup.subtitleMac") : t("onboarding.setup.logsDescription");
  return (
    <section className="ob-setup" data-testid="onboarding-setup">
      <h1>
        {t("onboarding.setup.titleLine1")}
        <br />
        {t("onboarding.setup.titleLine2")}
      </h1>
      <p className="ob-subtitle">{subtitle}</p>
      <ModelLine />
      {shown.length > 0 ? (
        <div className="ob-permissions">
          {shown.map((p) => {
            const state = rows[p] ?? "needed";
            return (
              <div key={p} className="ob-permission" data-permission={p} data-state={state}>
                <div>
                  <strong>
                    {t(`onboarding.setup.permissions.${p}.title`)}
                    {p === "screen_recording" ? <span className="ob-optional"> {t("onboarding.setup.optional")}</span> : null}
                  </strong>
                  <p>{t(`onboarding.setup.permissions.${p}.description`)}</p>
                  {state === "denied" ? <p className="ob-denied">{t("onboarding.setup.denied")}</p> : null}
                </div>
                {state === "granted" ? (
                  <span aria-label={t("onboarding.setup.granted")}>✓</span>
                ) : state === "waiting" ? (
                  <span className="spinner" role="status" />
                ) : (
                  <button type="button" onClick={() => void grant(p)}>
                    {t("onboarding.setup.grant")}
                  </button>
                )}
              </div>
            );
          })}
          <p className="ob-hint">{t("onboarding.setup.needs")}</p>
        </div>
      ) : null}
      <div className="ob-logs">
        <div>
          <strong>{t("onboarding.setup.logs")}</strong>
          <p>{t("onboarding.setup.logsDescription")}</p>
        </div>
        <Switch
          checked={full}
          disabled={!settingsLoaded || writing}
          label={t("onboarding.setup.logs")}
          onChange={(on) => void useSettingsStore.getState().updateSetting("telemetry_mode", on ? "full" : "errors_only")}
        />
      </div>
      <footer className="ob-footer">
        <button type="button" className="ob-primary" disabled={!canContinue(os, rows)} onClick={complete}>
          {t("onboarding.setup.continue")}
        </button>
      </footer>
    </section>
  );
}
