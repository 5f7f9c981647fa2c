// The shared stores of a page. Test builds expose them to the browser tests.
import { useAuthStore } from "./authStore";
import { useChatStore } from "./chatStore";
import { useModelsStore } from "./modelsStore";
import { useNavigationStore } from "./navigationStore";
import { useProcessingStore } from "./processingStore";
import { useSettingsStore } from "./settingsStore";
import { useCaptureStore } from "./captureStore";
import { useVaultStore } from "./vaultStore";
import { useFrameStore } from "./frameStore";
import { useSyncStore } from "./syncStore";
import { useHelpStore } from "./helpStore";
import { useMeetingRecordingStore } from "./meetingRecordingStore";
import { useMeetingPickerStore } from "./meetingPickerStore";
import { useRecordingSheetStore } from "./recordingSheetStore";
import { useSpeakerReviewQueue } from "./speakerReviewQueue";

export { useAuthStore, useChatStore, useModelsStore, useNavigationStore, useProcessingStore, useSettingsStore, useVaultStore };
export { useCaptureStore };

if (import.meta.env.VITE_TEST_BRIDGE === "1" && typeof window !== "undefined") {
  (window as unknown as Record<string, unknown>).__vellumioStores = {
    auth: useAuthStore,
    chat: useChatStore,
    models: useModelsStore,
    navigation: useNavigationStore,
    settings: useSettingsStore,
    vault: useVaultStore,
    processing: useProcessingStore,
    frame: useFrameStore,
    captures: useCaptureStore,
    sync: useSyncStore,
    help: useHelpStore,
    meetingRecording: useMeetingRecordingStore,
    meetingPicker: useMeetingPickerStore,
    recordingSheet: useRecordingSheetStore,
    speakerReview: useSpeakerReviewQueue,
  };
}
