// The permission snapshot the settings pages and onboarding share: which permissions the
// platform gates, whether each is granted, and what that makes ready. On Linux nothing is gated
// and all count as granted; whether there is a microphone at all comes from the audio host's
// device list.
import { commands } from "../lib/commands";
import { platform } from "../lib/shell";
import { plugins } from "../lib/plugins";
import type { MeetingRecordingCapabilities } from "../gen/types";

export type PermissionId = "accessibility" | "microphone" | "audio_capture" | "screen_recording";

export interface PermissionSnapshot {
  isMacOS: boolean;
  isWindows: boolean;
  gatedPermissions: PermissionId[];
  canOpenMicrophonePreferences: boolean;
  microphoneRequiresManualGrant: boolean;
  accessibilityGranted: boolean;
  microphoneGranted: boolean;
  audioCaptureGranted: boolean;
  screenRecordingGranted: boolean;
  // Whether the audio host lists at least one input device (null when it could not say).
  microphonePresent: boolean | null;
  dictationReady: boolean;
  meetingReady: boolean;
  anyReady: boolean;
  meetingCapabilities: MeetingRecordingCapabilities | null;
}

async function capabilities(): Promise<MeetingRecordingCapabilities | null> {
  const r = await commands.getMeetingRecordingCapabilities().catch(() => null);
  return r && r.status === "ok" ? r.data : null;
}

async function microphonePresent(): Promise<boolean | null> {
  const r = await commands.getAvailableMicrophones().catch(() => null);
  return r && r.status === "ok" ? r.data.length > 0 : null;
}

function withReadiness(s: Omit<PermissionSnapshot, "dictationReady" | "meetingReady" | "anyReady">, dictation: boolean, meeting: boolean): PermissionSnapshot {
  return { ...s, dictationReady: dictation, meetingReady: meeting, anyReady: dictation || meeting };
}

export async function takeSnapshot(os: string = platform()): Promise<PermissionSnapshot> {
  const caps = await capabilities();
  const base = {
    isMacOS: os === "macos",
    isWindows: os === "windows",
    gatedPermissions: [] as PermissionId[],
    canOpenMicrophonePreferences: false,
    microphoneRequiresManualGrant: false,
    accessibilityGranted: true,
    microphoneGranted: true,
    audioCaptureGranted: true,
    screenRecordingGranted: true,
    microphonePresent: null as boolean | null,
    meetingCapabilities: caps,
  };
  if (os === "windows") {
    const status = await commands.getMicrophonePermissionStatus().catch(() => "granted");
    const mic = status === "granted";
    const audio = caps?.system_audio_capture.supported === true;
    return withReadiness(
      { ...base, gatedPermissions: ["microphone"], canOpenMicrophonePreferences: true, microphoneRequiresManualGrant: true, microphoneGranted: mic, audioCaptureGranted: audio },
      mic,
      audio,
    );
  }
  if (os === "macos") {
    const mic = await commands
      .checkMicrophonePermissionFresh()
      .catch(() => plugins.macosPermissionsCheckMicrophonePermission())
      .catch(() => false);
    const accessibility = await plugins.macosPermissionsCheckAccessibilityPermission().catch(() => false);
    const audio = caps?.audio_capture_permission === "granted";
    const screen = caps?.screen_recording_permission === "granted";
    return withReadiness(
      {
        ...base,
        gatedPermissions: ["accessibility", "microphone", "audio_capture", "screen_recording"],
        accessibilityGranted: accessibility === true,
        microphoneGranted: mic === true,
        audioCaptureGranted: audio,
        screenRecordingGranted: screen,
      },
      accessibility === true && mic === true,
      audio,
    );
  }
  const present = await microphonePresent();
  // Nothing is gated here; dictation still needs something to listen to.
  return withReadiness({ ...base, microphonePresent: present }, present !== false, true);
}

export const SNAPSHOT_TTL_MS = 500;

// A snapshot at most once per 500 ms: a newer call within that time gets the cached one, and
// calls made while one is taken share it. `now` and `take` are the tests' to replace.
export function createSnapshotCache(take: () => Promise<PermissionSnapshot> = () => takeSnapshot(), now: () => number = () => Date.now()) {
  let cached: { at: number; value: PermissionSnapshot } | null = null;
  let pending: Promise<PermissionSnapshot> | null = null;
  let generation = 0;
  return {
    read(): Promise<PermissionSnapshot> {
      if (cached && now() - cached.at < SNAPSHOT_TTL_MS) return Promise.resolve(cached.value);
      if (pending) return pending;
      const mine = generation;
      pending = take().then(
        (value) => {
          if (mine === generation) cached = { at: now(), value };
          pending = null;
          return value;
        },
        (error: unknown) => {
          pending = null;
          throw error;
        },
      );
      return pending;
    },
    // After every permission request: the next read asks again.
    drop(): void {
      generation++;
      cached = null;
      pending = null;
    },
  };
}

export const permissionSnapshots = createSnapshotCache();
