// The Meetings page: whether system audio can be captured, what follows a meeting, video
// options, the recording notice posted in meeting chats, the meeting shortcuts, capture
// summaries and the speaker-identification models.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { DiarizationModelStatus, VideoQuality } from "../gen/types";
import { commands } from "../lib/commands";
import { useEvent } from "../lib/events";
import { settledSpeakerModels } from "../meeting/speakerModels";
import { useMeetingRecordingStore } from "../stores/meetingRecordingStore";
import { useSettingsStore } from "../stores/settingsStore";
import { Group, PageHeader, Row, Select, Switch, ToggleRow, useSettingBusy } from "./blocks";
import {
  MEETING_BINDINGS,
  SUMMARY_INTERVALS,
  VIDEO_QUALITIES,
  captureStatus,
  cardActions,
  noticeResult,
  speakerProgressParts,
  statusTint,
} from "./meetings";
import type { NoticeResult, SpeakerProgress } from "./meetings";
import { PermissionsPanel } from "./PermissionsPanel";
import { ShortcutRow, ShortcutRows } from "./ShortcutRow";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function StatusCard() {
  const { t } = useTranslation();
  const caps = useMeetingRecordingStore((s) => s.capabilities);
  const loadError = useMeetingRecordingStore((s) => s.loadError);
  const action = useMeetingRecordingStore((s) => s.permissionAction);
  const status = captureStatus(caps?.audio_capture_permission);
  const offers = cardActions(caps);
  const run = async (which: "request" | "preferences") => {
    const store = useMeetingRecordingStore.getState();
    try {
      if (which === "request") await store.requestPermission();
      else await store.openPreferences();
    } catch (error) {
      store.setLoadError(errorText(error));
    }
  };
  return (
    <div className={`settings-status-card ${statusTint(status)}`} data-testid="capture-status" data-state={status}>
      <div className="settings-row-name">{t(`meetingsPage.status.${status}`)}</div>
      <p className="settings-row-description">{t(`meetingsPage.status.help.${status === "unsupported" ? "unknown" : status}`)}</p>
      {offers.request || offers.preferences ? (
        <div className="settings-row-control">
          {offers.request ? (
            <button type="button" disabled={action !== null} onClick={() => void run("request")}>
              {t(action === "request" ? "meetingsPage.status.requesting" : "meetingsPage.status.request")}
            </button>
          ) : null}
          {offers.preferences ? (
            <button type="button" disabled={action !== null} onClick={() => void run("preferences")}>
              {t(action === "preferences" ? "meetingsPage.status.opening" : "meetingsPage.status.openSettings")}
            </button>
          ) : null}
        </div>
      ) : null}
      {loadError ? (
        <p className="settings-error" role="alert">
          {loadError}
        </p>
      ) : null}
    </div>
  );
}

type DirectKey = "auto_process_after_meeting" | "auto_boost_mic_input_volume" | "screen_context_ocr" | "segmented_video_recording";

// Switches stored by their command at once, not through the store's optimistic path: the switch
// moves when the re-read settings arrive; a refused write leaves the stored value showing.
const DIRECT: Record<DirectKey, (enabled: boolean) => Promise<unknown>> = {
  auto_process_after_meeting: (v) => commands.changeAutoProcessAfterMeetingSetting(v),
  auto_boost_mic_input_volume: (v) => commands.changeAutoBoostMicInputVolumeSetting(v),
  screen_context_ocr: (v) => commands.changeScreenContextOcrSetting(v),
  segmented_video_recording: (v) => commands.changeSegmentedVideoRecordingSetting(v),
};

async function writeDirect(write: () => Promise<unknown>): Promise<void> {
  try {
    const r = (await write()) as { status?: string; error?: unknown } | undefined;
    if (r?.status === "error") console.error("Failed to save a meeting setting:", r.error);
  } catch (error) {
    console.error("Failed to save a meeting setting:", error);
  }
  await useSettingsStore.getState().refreshSettings();
}

function DirectToggle({ settingKey, fallback, name, description }: { settingKey: DirectKey; fallback: boolean; name: string; description: string }) {
  const value = useSettingsStore((s) => s.settings?.[settingKey]);
  const [busy, setBusy] = useState(false);
  const checked = typeof value === "boolean" ? value : fallback;
  return (
    <Row name={name} description={description}>
      <Switch
        checked={checked}
        disabled={busy}
        label={name}
        onChange={(next) => {
          setBusy(true);
          void writeDirect(() => DIRECT[settingKey](next)).finally(() => setBusy(false));
        }}
      />
    </Row>
  );
}

function CaptureSetup() {
  const { t } = useTranslation();
  const caps = useMeetingRecordingStore((s) => s.capabilities);
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.updateSetting);
  const intervalBusy = useSettingBusy("live_meeting_summary_interval_minutes");
  const [qualityBusy, setQualityBusy] = useState(false);
  const liveOn = settings?.live_meeting_summary_enabled === true;
  const interval = settings?.live_meeting_summary_interval_minutes ?? 5;
  const quality = settings?.meeting_video_quality ?? "medium";
  const supported = caps?.system_audio_capture?.supported === true;
  return (
    <Group title={t("meetingsPage.capture.title")}>
      <Row name={t("meetingsPage.capture.systemAudio")} description={caps?.system_audio_capture?.backend || t("meetingsPage.capture.noBackend")}>
        <span className="settings-badge" data-testid="capture-available">
          {t(supported ? "meetingsPage.capture.available" : "meetingsPage.capture.unavailable")}
        </span>
      </Row>
      <DirectToggle settingKey="auto_process_after_meeting" fallback name={t("meetingsPage.capture.autoProcess.name")} description={t("meetingsPage.capture.autoProcess.description")} />
      <ToggleRow settingKey="prefer_calendar_event_title" name={t("meetingsPage.capture.calendarTitle.name")} description={t("meetingsPage.capture.calendarTitle.description")} />
      <ToggleRow settingKey="live_meeting_summary_enabled" name={t("meetingsPage.capture.liveSummary.name")} description={t("meetingsPage.capture.liveSummary.description")} />
      <div className="settings-warning-card" role="note">
        <div className="settings-row-name">{t("meetingsPage.capture.tokens.title")}</div>
        <p className="settings-row-description">{t("meetingsPage.capture.tokens.body")}</p>
      </div>
      <Row name={t("meetingsPage.capture.interval.name")} description={t("meetingsPage.capture.interval.description")} disabled={!liveOn}>
        <Select
          label={t("meetingsPage.capture.interval.name")}
          value={String(interval)}
          disabled={!liveOn || intervalBusy}
          options={SUMMARY_INTERVALS.map((m) => ({ value: String(m), label: t("meetingsPage.capture.interval.option", { minutes: m }) }))}
          onChange={(v) => void update("live_meeting_summary_interval_minutes", Number(v) as never)}
        />
      </Row>
      <DirectToggle settingKey="auto_boost_mic_input_volume" fallback name={t("meetingsPage.capture.autoBoost.name")} description={t("meetingsPage.capture.autoBoost.description")} />
      <DirectToggle settingKey="screen_context_ocr" fallback name={t("meetingsPage.capture.ocr.name")} description={t("meetingsPage.capture.ocr.description")} />
      <DirectToggle settingKey="segmented_video_recording" fallback={false} name={t("meetingsPage.capture.segmented.name")} description={t("meetingsPage.capture.segmented.description")} />
      <Row name={t("meetingsPage.capture.quality.name")} description={t(`meetingsPage.capture.quality.${quality}Detail`)}>
        <Select
          label={t("meetingsPage.capture.quality.name")}
          value={quality}
          disabled={qualityBusy}
          options={VIDEO_QUALITIES.map((q) => ({ value: q, label: t(`meetingsPage.capture.quality.${q}`) }))}
          onChange={(v) => {
            setQualityBusy(true);
            void writeDirect(() => commands.changeMeetingVideoQualitySetting(v as VideoQuality)).finally(() => setQualityBusy(false));
          }}
        />
      </Row>
    </Group>
  );
}

function Compliance() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.updateSetting);
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<NoticeResult | null>(null);
  const on = settings?.consent_notice_enabled === true;
  const send = async () => {
    setSending(true);
    setResult(null);
    try {
      const r = await commands.sendConsentNoticeNow();
      setResult(r.status === "ok" ? noticeResult(r.data) : "failed");
    } catch {
      setResult("failed");
    } finally {
      setSending(false);
    }
  };
  return (
    <Group title={t("meetingsPage.compliance.title")}>
      <ToggleRow settingKey="consent_notice_enabled" name={t("meetingsPage.compliance.enabled.name")} description={t("meetingsPage.compliance.enabled.description")} />
      {on ? (
        <>
          <Row name={t("meetingsPage.compliance.message")} stacked labelFor="consent-notice-message">
            <textarea
              id="consent-notice-message"
              className="settings-input settings-textarea"
              rows={3}
              value={settings?.consent_notice_message ?? ""}
              onChange={(e) => void update("consent_notice_message", e.target.value)}
            />
          </Row>
          <ToggleRow settingKey="consent_notice_pin_in_meet" fallback name={t("meetingsPage.compliance.pin.name")} description={t("meetingsPage.compliance.pin.description")} />
          <Row name={t("meetingsPage.compliance.test")}>
            <button type="button" disabled={sending} onClick={() => void send()}>
              {t(sending ? "meetingsPage.compliance.sending" : "meetingsPage.compliance.test")}
            </button>
          </Row>
          {result ? (
            <p className="settings-muted" role="status" data-testid="notice-result" data-result={result}>
              {t(`meetingsPage.compliance.result.${result}`)}
            </p>
          ) : null}
        </>
      ) : null}
    </Group>
  );
}

function Shortcuts() {
  const { t } = useTranslation();
  return (
    <Group title={t("meetingsPage.shortcuts.title")}>
      <ShortcutRows>
        {MEETING_BINDINGS.map((id) =>
          id === "new_recording" ? (
            <ShortcutRow key={id} id={id} name={t("meetingsPage.shortcuts.newRecording.name")} description={t("meetingsPage.shortcuts.newRecording.description")} />
          ) : (
            <ShortcutRow key={id} id={id} />
          ),
        )}
      </ShortcutRows>
    </Group>
  );
}

function SpeakerModels() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<DiarizationModelStatus | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<SpeakerProgress | null>(null);
  const [error, setError] = useState<string | null>(null);

  const read = async () => {
    try {
      const r = await commands.getDiarizationModelStatus();
      if (r.status === "ok") {
        setStatus(r.data);
        return r.data;
      }
      console.error("Failed to read the speaker models:", r.error);
    } catch (e) {
      console.error("Failed to read the speaker models:", e);
    }
    return null;
  };

  // A download started elsewhere (at start-up, or before this page was left) is followed until
  // it ends.
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    void settledSpeakerModels(read, () => live.current);
    return () => {
      live.current = false;
    };
  }, []);

  useEvent("diarization-download-progress", (payload) => {
    const p = payload;
    if (p && typeof p.percentage === "number") setProgress(p);
  });

  const download = async () => {
    if (downloading) return;
    setDownloading(true);
    setProgress(null);
    setError(null);
    try {
      const r = await commands.downloadDiarizationModels();
      if (r.status === "error") setError(String(r.error));
      else await settledSpeakerModels(read, () => live.current);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setDownloading(false);
      setProgress(null);
    }
  };

  const ready = !!status && status.segmentation_downloaded && status.embedding_downloaded;
  const running = downloading || (!ready && status?.is_downloading === true);
  const parts = speakerProgressParts(progress);
  const label = !running
    ? t("meetingsPage.speakers.download")
    : parts === null
      ? t("meetingsPage.speakers.downloading")
      : parts.index === null
        ? t("meetingsPage.speakers.downloadingPercent", { percentage: parts.percentage })
        : t("meetingsPage.speakers.downloadingOf", { percentage: parts.percentage, index: parts.index, models: parts.models });

  return (
    <Group title={t("meetingsPage.speakers.title")}>
      <Row name={t("meetingsPage.speakers.title")} description={t(ready ? "meetingsPage.speakers.ready" : "meetingsPage.speakers.missing")}>
        {status && !ready ? (
          <>
            <button type="button" data-testid="speaker-download" disabled={running} onClick={() => void download()}>
              {label}
            </button>
            <span className="settings-muted">{t("meetingsPage.speakers.size")}</span>
          </>
        ) : null}
      </Row>
      {error ? (
        <div className="settings-warning-card" role="alert" data-testid="speaker-error">
          <div className="settings-row-name">{t("meetingsPage.speakers.failed")}</div>
          <p className="settings-row-description">{error}</p>
        </div>
      ) : null}
    </Group>
  );
}

export function MeetingsPage() {
  const { t } = useTranslation();
  useEffect(() => {
    void useMeetingRecordingStore.getState().refresh();
  }, []);
  return (
    <div data-testid="meetings-page">
      <PageHeader title={t("meetingsPage.title")} description={t("meetingsPage.description")} />
      <StatusCard />
      <PermissionsPanel permissions={["microphone", "audio_capture", "screen_recording"]} />
      <CaptureSetup />
      <Compliance />
      <Shortcuts />
      <Group title={t("meetingsPage.captures.title")}>
        <ToggleRow settingKey="auto_summarize_captures" name={t("meetingsPage.captures.autoSummarize.name")} description={t("meetingsPage.captures.autoSummarize.description")} />
      </Group>
      <SpeakerModels />
    </div>
  );
}
