// What the Meetings page computes: the capture status card from the recording capabilities,
// the speaker-model download's button words from its progress, and the words of a test notice.

export type CaptureStatus = "granted" | "denied" | "notDetermined" | "unsupported" | "unknown";

export function captureStatus(permission: string | null | undefined): CaptureStatus {
  switch (permission) {
    case "granted":
      return "granted";
    case "denied":
      return "denied";
    case "not_determined":
      return "notDetermined";
    case "unsupported":
      return "unsupported";
    default:
      return "unknown";
  }
}

export const statusTint = (s: CaptureStatus): "good" | "warn" | "neutral" =>
  s === "granted" ? "good" : s === "denied" ? "warn" : "neutral";

export interface CardCapabilities {
  audio_capture_permission?: string | null;
  system_audio_capture?: { supported: boolean } | null;
  can_open_screen_recording_preferences?: boolean | null;
}

// The buttons the status card offers: none unless system audio can be captured and is not yet
// allowed; the request only while the system has not decided, the settings only where they open.
export function cardActions(caps: CardCapabilities | null): { request: boolean; preferences: boolean } {
  const status = captureStatus(caps?.audio_capture_permission);
  const open = !!caps?.system_audio_capture?.supported && status !== "granted";
  return { request: open && status === "notDetermined", preferences: open && !!caps?.can_open_screen_recording_preferences };
}

export interface SpeakerProgress {
  percentage?: number | null;
  total?: number | null;
  model_index?: number | null;
  model_count?: number | null;
}

// The download button while it runs: the rounded percentage clamped to 0..100, with "(i/n)"
// when more than one model is fetched; null until a progress with a known size arrived.
export function speakerProgressParts(p: SpeakerProgress | null): { percentage: number; index: number | null; models: number | null } | null {
  if (!p || typeof p.percentage !== "number" || !Number.isFinite(p.percentage) || !p.total || p.total <= 0) return null;
  const percentage = Math.min(100, Math.max(0, Math.round(p.percentage)));
  const models = p.model_count ?? 1;
  if (models > 1 && typeof p.model_index === "number") return { percentage, index: p.model_index, models };
  return { percentage, index: null, models: null };
}

export const NOTICE_RESULTS = ["posted", "alreadyPosted", "noMeeting", "chatDisabled", "composerUnavailable", "notTrusted", "unsupported", "failed"] as const;
export type NoticeResult = (typeof NOTICE_RESULTS)[number];

// The program's answer to a test notice as one of the known outcomes; anything else failed.
export function noticeResult(answer: unknown): NoticeResult {
  return (NOTICE_RESULTS as readonly unknown[]).includes(answer) ? (answer as NoticeResult) : "failed";
}

export const SUMMARY_INTERVALS = [5, 10, 15, 30, 60] as const;
export const VIDEO_QUALITIES = ["low", "medium", "high"] as const;
export const MEETING_BINDINGS = ["start_meeting", "create_note", "new_recording", "toggle_companion", "capture_highlight"] as const;
