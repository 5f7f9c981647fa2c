// The permission snapshot the settings pages and onboarding share: which permissions the
// platform gates and whether each is granted. On Linux nothing is gated and all count as granted.
import { commands } from "../../lib/commands";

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
}

export async function takeSnapshot(os: string): Promise<PermissionSnapshot> {
  const base: PermissionSnapshot = {
    isMacOS: os === "macos",
    isWindows: os === "windows",
    gatedPermissions: [],
    canOpenMicrophonePreferences: false,
    microphoneRequiresManualGrant: false,
    accessibilityGranted: true,
    microphoneGranted: true,
    audioCaptureGranted: true,
    screenRecordingGranted: true,
  };
  if (os === "windows") {
    const status = await commands.getMicrophonePermissionStatus().catch(() => "granted");
    return {
      ...base,
      gatedPermissions: ["microphone"],
      canOpenMicrophonePreferences: true,
      microphoneRequiresManualGrant: true,
      microphoneGranted: status === "granted",
    };
  }
  if (os === "macos") {
    const mic = await commands.checkMicrophonePermissionFresh().catch(() => false);
    return { ...base, gatedPermissions: ["accessibility", "microphone", "audio_capture", "screen_recording"], microphoneGranted: mic };
  }
  return base;
}
