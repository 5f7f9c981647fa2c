// The card at the bottom right that a calendar meeting about to start, or an automatic recording
// that could not start, brings up. A starting card stays 60 s; a newer event replaces it. Record
// now asks for the recording notice first while it has never been accepted.
import { useEffect, useRef, useState } from "react";
import type { ComponentType } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { toast } from "./ui/Toaster";
import { commands } from "../lib/commands";
import { subscription } from "../lib/events";
import { openWebLink } from "./openLink";
import { useSettingsStore } from "../stores/settingsStore";

export const CARD_MS = 60_000;

export interface MeetingStarting {
  title?: string | null;
  source?: string | null;
  seconds_until_start?: number | null;
  conferencing_url?: string | null;
  folder?: string | null;
  title_suggestion?: string | null;
  provider_event_id?: string | null;
}

export type BlockedReason = "screen_recording_permission" | "microphone_permission" | "consent_not_accepted" | "start_failed";

function blockedText(t: TFunction, reason: string): string {
  switch (reason) {
    case "screen_recording_permission":
      return t("meetingBanner.blocked.screen_recording_permission");
    case "microphone_permission":
      return t("meetingBanner.blocked.microphone_permission");
    case "consent_not_accepted":
      return t("meetingBanner.blocked.consent_not_accepted");
    case "start_failed":
      return t("meetingBanner.blocked.start_failed");
    default:
      // A reason this page does not know: its key, as a missing text shows.
      return t(`meetingBanner.blocked.${reason}`);
  }
}

// The arguments of `start_meeting_recording` for "Record now".
export function recordNowArgs(event: MeetingStarting) {
  const folder = event.folder?.trim() ? event.folder : "Inbox";
  const title = event.title_suggestion || event.title || null;
  const link =
    event.provider_event_id && event.source ? { provider: event.source, event_id: event.provider_event_id } : null;
  return { folder, title, link };
}

async function openConferencing(url: string | null | undefined): Promise<void> {
  if (url) await openWebLink(url);
}

// The recording notice that comes before a first meeting recording: whether it has been
// accepted, and its dialog (the onboarding's, handed down by the frame).
export interface RecordingNoticeGate {
  accepted(): Promise<boolean>;
  Notice: ComponentType<{ open: boolean; onContinue(): void; onCancel(): void }>;
}

export function MeetingStartCard({ notice: gate }: { notice?: RecordingNoticeGate }) {
  const { t } = useTranslation();
  const [starting, setStarting] = useState<MeetingStarting | null>(null);
  const [blocked, setBlocked] = useState<string | null>(null);
  // The meeting whose Record now waits for the recording notice, which comes before any first
  // meeting recording as it does in the meeting picker.
  const [noticeFor, setNoticeFor] = useState<MeetingStarting | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const clear = () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
    const stopStarting = subscription("calendar://meeting-starting", ({ payload }) => {
      const event = payload;
      clear();
      setStarting(event);
      timer.current = setTimeout(() => setStarting(null), CARD_MS);
      if (useSettingsStore.getState().settings?.calendar_auto_join && event.conferencing_url) {
        void openConferencing(event.conferencing_url);
      }
    });
    const stopBlocked = subscription("autorecord://blocked", ({ payload }) => {
      const reason = payload.reason;
      setBlocked(typeof reason === "string" ? reason : "start_failed");
    });
    return () => {
      clear();
      stopStarting();
      stopBlocked();
    };
  }, []);

  const closeStarting = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    setStarting(null);
  };

  const record = async (event: MeetingStarting) => {
    void openConferencing(event.conferencing_url);
    const { folder, title, link } = recordNowArgs(event);
    const r = await commands.startMeetingRecording(folder, title, false, null, null, link);
    if (r.status === "error") toast.error(r.error);
  };

  const Notice = gate?.Notice;
  const notice =
    noticeFor && Notice ? (
      <Notice
        open
        onContinue={() => {
          const event = noticeFor;
          setNoticeFor(null);
          void record(event);
        }}
        onCancel={() => setNoticeFor(null)}
      />
    ) : null;

  if (blocked !== null) {
    const offersSettings = blocked !== "consent_not_accepted" && blocked !== "start_failed";
    const openSettings = async () => {
      const r =
        blocked === "microphone_permission"
          ? await commands.openMicrophonePreferences()
          : await commands.openScreenRecordingPreferences();
      if (r.status === "error") toast.error(r.error);
    };
    return (
      <>
        {notice}
        <div className="meeting-card meeting-card-alert" role="alert" data-testid="meeting-start-card">
          <p className="meeting-card-text">{blockedText(t, blocked)}</p>
          <div className="meeting-card-actions">
            {offersSettings && (
              <button type="button" className="btn btn-primary" onClick={() => void openSettings()}>
                {t("banner.openSettings")}
              </button>
            )}
            <button type="button" className="btn" onClick={() => setBlocked(null)}>
              {t("banner.dismiss")}
            </button>
          </div>
        </div>
      </>
    );
  }

  if (starting === null) return notice;
  const seconds = Math.max(0, Math.round(Number(starting.seconds_until_start ?? 0)));
  const when = seconds > 0 ? t("banner.startsIn", { seconds }) : t("banner.startingNow");

  const recordNow = async () => {
    const event = starting;
    closeStarting();
    if (!gate || (await gate.accepted())) await record(event);
    else setNoticeFor(event);
  };

  return (
    <>
      {notice}
      <div className="meeting-card" role="status" data-testid="meeting-start-card">
        <div className="meeting-card-head">
          <span className="meeting-card-when">{when.toUpperCase()}</span>
          {starting.source && <span className="meeting-card-source">{starting.source}</span>}
        </div>
        <p className="meeting-card-title">{starting.title || t("banner.unnamedMeeting")}</p>
        <div className="meeting-card-actions">
          <button type="button" className="btn btn-primary" onClick={() => void recordNow()}>
            {t("banner.recordNow")}
          </button>
          <button type="button" className="btn" onClick={closeStarting}>
            {t("banner.dismiss")}
          </button>
        </div>
      </div>
    </>
  );
}
