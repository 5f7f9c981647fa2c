// The meeting recorder's small rules: the clocks, speaker labels and colours, the pinned line of
// the scratchpad, the live transcript it keeps and the one warning it shows.

export const KEPT_SEGMENTS = 200;

export interface RecorderSegment {
  id: string;
  text: string;
  speaker: string | null;
  start_time_ms: number;
}

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

// "H:MM:SS" from an hour on, else "MM:SS".
export function formatClock(totalSeconds: number): string {
  const whole = Math.max(0, Math.floor(totalSeconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${pad2(m)}:${pad2(s)}`;
}

// The pill has room for minutes and seconds only: the hours are dropped.
export function formatPillClock(totalSeconds: number): string {
  const whole = Math.max(0, Math.floor(totalSeconds));
  return `${pad2(Math.floor(whole / 60) % 60)}:${pad2(whole % 60)}`;
}

export function elapsedSeconds(startedAtMs: number | null, nowMs: number): number | null {
  if (startedAtMs === null) return null;
  return Math.max(0, Math.floor((nowMs - startedAtMs) / 1000));
}

const NUMBERED_SPEAKER = /^(?:SPEAKER|speaker)_(\d+)$/;
const NUMBERED_PARTICIPANT = /^participant_(\d+)$/;

export type SpeakerLabel = { kind: "you" } | { kind: "text"; text: string };

export function speakerLabel(name: string | null | undefined): SpeakerLabel {
  const raw = name ?? "";
  if (raw === "") return { kind: "text", text: "Speaker" };
  if (raw === "user" || raw.toLowerCase() === "you") return { kind: "you" };
  const numbered = NUMBERED_SPEAKER.exec(raw);
  if (numbered) return { kind: "text", text: `Speaker ${numbered[1]}` };
  const participant = NUMBERED_PARTICIPANT.exec(raw);
  if (participant) return { kind: "text", text: `P${participant[1]}` };
  return { kind: "text", text: raw.charAt(0).toUpperCase() + raw.slice(1).toLowerCase() };
}

// 32-bit signed: start at 5381, then h × 33 + c for every UTF-16 code unit.
export function speakerHash(text: string): number {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  return h;
}

export type SpeakerColour = "me" | "s0" | "s1" | "s2" | "s3" | "s4" | "s5";

export function speakerColour(name: string | null | undefined): SpeakerColour {
  const raw = name ?? "";
  const key = raw.trim().toLowerCase();
  if (key === "user" || key === "me" || key === "you") return "me";
  const numbered = NUMBERED_SPEAKER.exec(raw) ?? NUMBERED_PARTICIPANT.exec(raw);
  const n = numbered ? Number(numbered[1]) % 6 : Math.abs(speakerHash(raw)) % 6;
  return `s${n}` as SpeakerColour;
}

// The scratchpad with the pinned line "> [T] text" added, or null when there is nothing to pin.
export function pinLastSaid(notes: string, last: RecorderSegment | undefined): string | null {
  const text = last?.text.trim() ?? "";
  if (text === "") return null;
  const line = `> [${formatClock(Math.floor((last?.start_time_ms ?? 0) / 1000))}] ${text}`;
  const kept = notes.replace(/\s+$/, "");
  return kept === "" ? `${line}\n` : `${kept}\n${line}\n`;
}

// The text of the meeting body's Notes section as the scratchpad saves it: the lines after the
// first "## Notes" heading up to the next level-2 heading, trimmed; empty without the heading.
// The same span a scratchpad save replaces, so a save of this text loses nothing around it.
export function notesSection(body: string): string {
  const lines = body.replace(/\r\n/g, "\n").split("\n");
  const at = lines.findIndex((line) => line.trim() === "## Notes");
  if (at < 0) return "";
  const rest = lines.slice(at + 1);
  const end = rest.findIndex((line) => line.startsWith("## "));
  return (end < 0 ? rest : rest.slice(0, end)).join("\n").trim();
}

// A held id is not taken twice; only the last 200 are kept.
export function appendSegment(held: readonly RecorderSegment[], segment: RecorderSegment): readonly RecorderSegment[] {
  if (held.some((s) => s.id === segment.id)) return held;
  return [...held, segment].slice(-KEPT_SEGMENTS);
}

// The list as read from the program; the held one stays when nothing differs.
export function replaceSegments(held: readonly RecorderSegment[], next: readonly RecorderSegment[]): readonly RecorderSegment[] {
  const kept = next.slice(-KEPT_SEGMENTS);
  const same = kept.length === held.length && kept.every((s, i) => s.id === held[i]!.id && s.text === held[i]!.text);
  return same ? held : kept;
}

// The session the recorder follows, as it names it.
export interface RecorderSession {
  id: string;
  kind: string;
  title: string | null;
  folderId: string | null;
  folderName: string | null;
  startedAtMs: number;
  modelLabel: string;
}

// Whether a read of the session found nothing the page does not already show.
export function sameSession(a: RecorderSession, b: RecorderSession): boolean {
  return (
    a.id === b.id &&
    a.kind === b.kind &&
    a.title === b.title &&
    a.folderId === b.folderId &&
    a.folderName === b.folderName &&
    a.startedAtMs === b.startedAtMs &&
    a.modelLabel === b.modelLabel
  );
}

// A segment as the program sends it (in events and in the stored transcript), or null.
export function segmentFrom(value: unknown): RecorderSegment | null {
  if (!value || typeof value !== "object") return null;
  const s = value as Record<string, unknown>;
  const id = typeof s.id === "string" || typeof s.id === "number" ? String(s.id) : null;
  if (id === null) return null;
  return {
    id,
    text: typeof s.text === "string" ? s.text : "",
    speaker: typeof s.speaker === "string" ? s.speaker : null,
    start_time_ms: typeof s.start_time_ms === "number" && Number.isFinite(s.start_time_ms) ? s.start_time_ms : 0,
  };
}

export type RecorderWarning =
  | { kind: "low"; volume: number }
  | { kind: "boosted"; from: number; to: number }
  | { kind: "system_audio_lost"; reason: string }
  | { kind: "capture"; issues: string[] }
  | { kind: "running_long"; elapsedHours: number }
  | { kind: "screen_capture_lost" };

const CAPTURE_ISSUE_KEYS: [string, string][] = [
  ["mic_capture_failed", "micFailed"],
  ["system_tap_failed", "systemTapFailed"],
  ["system_audio_dead", "systemDead"],
  ["mic_dead", "micDead"],
  // The frames stopped growing: the device went away or the file cannot be written.
  ["mic_stalled", "micStalled"],
];

// The warning after a "meeting-capture-health" event: its issues, or, when it names none (a
// stalled microphone records again), no warning in place of the stall's.
export function afterCaptureHealth(held: RecorderWarning | null, issues: string[]): RecorderWarning | null {
  if (issues.length > 0) return { kind: "capture", issues };
  return held?.kind === "capture" && held.issues.includes("mic_stalled") ? null : held;
}

// The text of a warning: its translation key and values.
export function warningText(w: RecorderWarning): { key: string; values?: Record<string, number> } {
  switch (w.kind) {
    case "screen_capture_lost":
      return { key: "meetingRecorder.screenCaptureLost.notice" };
    case "system_audio_lost":
      return { key: w.reason === "starved" ? "meetingRecorder.systemAudioLost.starvedNotice" : "meetingRecorder.systemAudioLost.notice" };
    case "capture": {
      const hit = CAPTURE_ISSUE_KEYS.find(([issue]) => w.issues.includes(issue));
      return { key: `meetingRecorder.captureHealth.${hit ? hit[1] : "micSilent"}` };
    }
    case "running_long":
      return { key: "meetingRecorder.runningLong.notice", values: { hours: Math.floor(w.elapsedHours) } };
    case "boosted":
      return { key: "meetingRecorder.micVolume.boosted", values: { from: Math.round(w.from * 100), to: Math.round(w.to * 100) } };
    case "low":
      return { key: "meetingRecorder.micVolume.low", values: { percent: Math.round(w.volume * 100) } };
  }
}

// "Updated …s ago" below 90 seconds, else in rounded minutes.
export function summaryAge(updatedAt: string, nowMs: number): { unit: "seconds" | "minutes"; value: number } {
  const at = Date.parse(updatedAt);
  const seconds = Number.isNaN(at) ? 0 : Math.max(0, Math.floor((nowMs - at) / 1000));
  return seconds < 90 ? { unit: "seconds", value: seconds } : { unit: "minutes", value: Math.round(seconds / 60) };
}

export interface ModelChoice {
  id: string;
  is_downloaded: boolean;
  accuracy_score: number;
  is_recommended: boolean;
  meeting_capable: boolean;
}

export interface ModelSettings {
  meeting_stt_provider_id?: string;
  meeting_stt_models?: Partial<Record<string, string>>;
  meeting_transcription_model?: string;
  selected_model?: string;
}

// The transcription model the Live tab names: the cloud provider's model, else the local model a
// meeting would use.
export function modelLabel(settings: ModelSettings, models: readonly ModelChoice[]): string {
  const provider = settings.meeting_stt_provider_id ?? "";
  if (provider !== "" && provider !== "local_batch") return settings.meeting_stt_models?.[provider] ?? "";
  const capable = (id: string | undefined) => models.find((m) => m.id === id && m.meeting_capable);
  const meetingModel = settings.meeting_transcription_model ?? "";
  if (meetingModel !== "") return capable(meetingModel)?.id ?? bestModel(models);
  return capable(settings.selected_model)?.id ?? bestModel(models);
}

function bestModel(models: readonly ModelChoice[]): string {
  const ready = models.filter((m) => m.is_downloaded && m.meeting_capable);
  ready.sort((a, b) => Number(b.is_recommended) - Number(a.is_recommended) || b.accuracy_score - a.accuracy_score);
  return ready[0]?.id ?? "";
}
