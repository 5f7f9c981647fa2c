// The settings store of a page: the settings record as last loaded or optimistically changed,
// its defaults, the device lists, and one-key-at-a-time writes through the key's command. Every
// page holds its own copy; a change made in another window shows here on the next load.
import { create } from "zustand";
import { commands } from "../lib/commands";
import type { Commands } from "../lib/commands";
import type { AppSettings, AudioDevice, CustomSounds, ShortcutBinding } from "../gen/types";
import { toast } from "sonner";
import { i18n } from "../i18n";

export const DEFAULT_DEVICE_NAME = "Default";

export const DEFAULT_DEVICE: AudioDevice = { index: "default", name: DEFAULT_DEVICE_NAME, is_default: true };

type SettingsKey = keyof AppSettings;
type Envelope = { status: "ok"; data: unknown } | { status: "error"; error: string };

// The command `updateSetting` calls for each key, with how the value is sent.
interface KeyCommand {
  method: keyof Commands;
  send?: (value: unknown) => unknown;
}

const deviceName = (value: unknown) =>
  value === null || value === undefined || value === DEFAULT_DEVICE_NAME ? "default" : value;
const blankForNull = (value: unknown) => (value === null || value === undefined ? "" : value);

export const SETTING_COMMANDS: Partial<Record<SettingsKey, KeyCommand>> = {
  harness: { method: "changeHarnessSettings" },
  always_on_microphone: { method: "updateMicrophoneMode" },
  audio_feedback: { method: "changeAudioFeedbackSetting" },
  audio_feedback_volume: { method: "changeAudioFeedbackVolumeSetting" },
  sound_theme: { method: "changeSoundThemeSetting" },
  start_hidden: { method: "changeStartHiddenSetting" },
  autostart_enabled: { method: "changeAutostartSetting" },
  update_checks_enabled: { method: "changeUpdateChecksSetting" },
  push_to_talk: { method: "changePttSetting" },
  selected_microphone: { method: "setSelectedMicrophone", send: deviceName },
  clamshell_microphone: {
    method: "setClamshellMicrophone",
    send: (v) => (v === DEFAULT_DEVICE_NAME ? "default" : v),
  },
  selected_output_device: { method: "setSelectedOutputDevice", send: deviceName },
  recording_retention_period: { method: "updateRecordingRetentionPeriod" },
  translate_to_english: { method: "changeTranslateToEnglishSetting" },
  selected_language: { method: "changeSelectedLanguageSetting" },
  overlay_position: { method: "changeOverlayPositionSetting" },
  debug_mode: { method: "changeDebugModeSetting" },
  custom_words: { method: "updateCustomWords" },
  word_correction_threshold: { method: "changeWordCorrectionThresholdSetting" },
  media_retention_days: { method: "changeMediaRetentionDaysSetting" },
  paste_method: { method: "changePasteMethodSetting" },
  typing_tool: { method: "changeTypingToolSetting" },
  external_script_path: { method: "changeExternalScriptPathSetting" },
  clipboard_handling: { method: "changeClipboardHandlingSetting" },
  auto_submit: { method: "changeAutoSubmitSetting" },
  auto_submit_key: { method: "changeAutoSubmitKeySetting" },
  history_limit: { method: "updateHistoryLimit" },
  post_process_enabled: { method: "changePostProcessEnabledSetting" },
  mute_while_recording: { method: "changeMuteWhileRecordingSetting" },
  append_trailing_space: { method: "changeAppendTrailingSpaceSetting" },
  action_mode_enabled: { method: "changeActionModeEnabledSetting" },
  log_level: { method: "setLogLevel" },
  telemetry_mode: { method: "setTelemetryMode" },
  app_language: { method: "changeAppLanguageSetting" },
  experimental_enabled: { method: "changeExperimentalEnabledSetting" },
  show_tray_icon: { method: "changeShowTrayIconSetting" },
  ui_zoom: { method: "changeUiZoomSetting" },
  hide_from_screen_sharing: { method: "changeHideFromScreenSharingSetting" },
  knowledge_base_folder: { method: "changeKnowledgeBaseFolderSetting" },
  embedding_provider: { method: "changeEmbeddingProviderSetting" },
  embedding_api_key: { method: "changeEmbeddingApiKeySetting" },
  ollama_base_url: { method: "changeOllamaBaseUrlSetting" },
  default_meeting_summary_template_id: { method: "changeDefaultMeetingSummaryTemplateIdSetting" },
  default_meeting_title_template_id: { method: "changeDefaultMeetingTitleTemplateIdSetting" },
  default_meeting_action_items_template_id: { method: "changeDefaultMeetingActionItemsTemplateIdSetting" },
  default_meeting_transcript_template_id: { method: "changeDefaultMeetingTranscriptTemplateIdSetting" },
  dictation_processing_template_id: { method: "changeDictationProcessingTemplateIdSetting" },
  auto_process_after_meeting: { method: "changeAutoProcessAfterMeetingSetting" },
  live_meeting_summary_enabled: { method: "changeLiveMeetingSummaryEnabledSetting" },
  prefer_calendar_event_title: { method: "changePreferCalendarEventTitleSetting" },
  live_meeting_summary_interval_minutes: { method: "changeLiveMeetingSummaryIntervalMinutesSetting" },
  auto_summarize_captures: { method: "changeAutoSummarizeCapturesSetting" },
  calendar_auto_record: { method: "changeCalendarAutoRecordSetting" },
  user_name: { method: "setUserName", send: blankForNull },
  user_avatar: { method: "setUserAvatar", send: blankForNull },
  app_theme: { method: "setAppTheme", send: blankForNull },
  dictation_streaming_enabled: { method: "changeDictationStreamingEnabledSetting" },
  consent_notice_enabled: { method: "changeConsentNoticeEnabledSetting" },
  consent_notice_message: { method: "changeConsentNoticeMessageSetting" },
  consent_notice_pin_in_meet: { method: "changeConsentNoticePinInMeetSetting" },
  autorecord_mode: { method: "changeAutorecordModeSetting" },
  autorecord_impromptu: { method: "changeAutorecordImpromptuSetting" },
  autorecord_default_folder: { method: "changeAutorecordDefaultFolderSetting" },
  autorecord_account_folders: { method: "changeAutorecordAccountFoldersSetting" },
  calendar_auto_join: { method: "changeCalendarAutoJoinSetting" },
  calendar_auto_record_filters: { method: "changeCalendarAutoRecordFiltersSetting" },
  paste_delay_ms: { method: "changePasteDelayMsSetting" },
};

// Keys the store keeps without a command, without logging about it.
const QUIET_KEYS = new Set<string>(["bindings", "selected_model"]);

// Whether a change of `key` can be stored: a control for a key without a command stays
// disabled, since a change it "saved" would be gone after a reload.
export function canStoreSetting(key: string): boolean {
  return key in SETTING_COMMANDS || QUIET_KEYS.has(key);
}

async function call(method: keyof Commands, ...args: unknown[]): Promise<unknown> {
  const fn = commands[method] as unknown as (...a: unknown[]) => Promise<unknown>;
  return fn(...args);
}

// The data of an envelope, or its error thrown as an Error.
function dataOf(result: unknown): unknown {
  const envelope = result as Envelope | undefined;
  if (envelope && typeof envelope === "object" && "status" in envelope) {
    if (envelope.status === "error") throw new Error(envelope.error);
    return envelope.data;
  }
  return result;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The device list as the pages show it: the store's one default entry, then the devices that
// are not themselves named "Default" or "default".
export function withDefaultDevice(devices: readonly AudioDevice[]): AudioDevice[] {
  return [DEFAULT_DEVICE, ...devices.filter((d) => d.name !== "Default" && d.name !== "default")];
}

export interface SettingsState {
  settings: AppSettings | null;
  defaultSettings: AppSettings | null;
  isLoading: boolean;
  isUpdating: Record<string, boolean>;
  audioDevices: AudioDevice[];
  outputDevices: AudioDevice[];
  customSounds: CustomSounds;
  postProcessModelOptions: Record<string, string[]>;

  initialize(): Promise<void>;
  refreshSettings(): Promise<void>;
  refreshAudioDevices(): Promise<void>;
  refreshOutputDevices(): Promise<void>;
  updateSetting<K extends SettingsKey>(key: K, value: AppSettings[K]): Promise<void>;
  resetSetting(key: SettingsKey): Promise<void>;
  updateBinding(id: string, binding: string): Promise<void>;
  resetBinding(id: string): Promise<void>;
  setPostProcessProvider(providerId: string): Promise<void>;
  setMeetingSttProvider(providerId: string): Promise<void>;
  setDictationSttProvider(providerId: string): Promise<void>;
  setMeetingProcessingProvider(providerId: string): Promise<void>;
  setMeetingProcessingModel(model: string): Promise<void>;
  updateDictationPostProcessModel(model: string | null): Promise<void>;
  setMeetingTranscriptionModel(model: string): Promise<void>;
  updatePostProcessBaseUrl(providerId: string, url: string): Promise<void>;
  updatePostProcessApiKey(providerId: string, apiKey: string): Promise<void>;
  updatePostProcessModel(providerId: string, model: string): Promise<void>;
  updateMeetingSttBaseUrl(providerId: string, url: string): Promise<void>;
  updateMeetingSttApiKey(providerId: string, apiKey: string): Promise<void>;
  updateMeetingSttModel(providerId: string, model: string): Promise<void>;
  updateDictationSttModel(providerId: string, model: string): Promise<void>;
  fetchPostProcessModels(providerId: string): Promise<string[]>;
  playTestSound(kind: string): Promise<void>;
  checkCustomSounds(): Promise<void>;
}

function normalised(settings: AppSettings): AppSettings {
  const s = { ...settings } as AppSettings & Record<string, unknown>;
  if (s.always_on_microphone === undefined || s.always_on_microphone === null) s.always_on_microphone = false;
  for (const key of ["selected_microphone", "clamshell_microphone", "selected_output_device"] as const) {
    if (s[key] === undefined || s[key] === null) (s as Record<string, unknown>)[key] = DEFAULT_DEVICE_NAME;
  }
  return s;
}

export function createSettingsStore() {
  return create<SettingsState>()((set, get) => {
    const mark = (key: string, on: boolean) =>
      set((s) => {
        const isUpdating = { ...s.isUpdating };
        if (on) isUpdating[key] = true;
        else delete isUpdating[key];
        return { isUpdating };
      });

    const setField = (key: string, value: unknown) =>
      set((s) => (s.settings ? { settings: { ...s.settings, [key]: value } as AppSettings } : {}));

    const clearModelOptions = (providerId: string) =>
      set((s) => {
        const options = { ...s.postProcessModelOptions };
        delete options[providerId];
        return { postProcessModelOptions: options };
      });

    // A provider or model id changed at once, saved, then the settings reloaded; the old id
    // comes back when the save fails.
    const setId = async (
      key: SettingsKey,
      value: string,
      method: keyof Commands,
      onFailure: "toast" | "rethrow" | "log",
    ) => {
      const old = get().settings?.[key];
      mark(key, true);
      setField(key, value);
      try {
        dataOf(await call(method, value));
        await get().refreshSettings();
      } catch (error) {
        console.error(`Failed to set ${key}:`, error);
        if (old !== undefined && old !== null) setField(key, old);
        if (onFailure === "toast") toast.error(i18n.t("settings.updateFailed"), { description: errorText(error) });
        if (onFailure === "rethrow") throw error;
      } finally {
        mark(key, false);
      }
    };

    // A per-provider field: saved, then the settings reloaded; an error envelope throws.
    const providerField = async (markKey: string, method: keyof Commands, providerId: string, value: unknown) => {
      mark(markKey, true);
      try {
        dataOf(await call(method, providerId, value));
        await get().refreshSettings();
      } finally {
        mark(markKey, false);
      }
    };

    return {
      settings: null,
      defaultSettings: null,
      isLoading: true,
      isUpdating: {},
      audioDevices: [DEFAULT_DEVICE],
      outputDevices: [DEFAULT_DEVICE],
      customSounds: { start: false, stop: false },
      postProcessModelOptions: {},

      async initialize() {
        const defaults = commands.getDefaultSettings().then(
          (r) => {
            if (r.status === "ok") set({ defaultSettings: r.data });
            else console.error("Failed to load default settings:", r.error);
          },
          (e) => console.error("Failed to load default settings:", e),
        );
        await Promise.all([defaults, get().refreshSettings(), get().checkCustomSounds()]);
      },

      async refreshSettings() {
        try {
          const settings = dataOf(await commands.getAppSettings()) as AppSettings;
          set({ settings: normalised(settings), isLoading: false });
        } catch (error) {
          console.error("Failed to load settings:", error);
          set({ isLoading: false });
        }
      },

      async refreshAudioDevices() {
        try {
          const devices = dataOf(await commands.getAvailableMicrophones()) as AudioDevice[];
          set({ audioDevices: withDefaultDevice(devices) });
        } catch (error) {
          console.error("Failed to load microphones:", error);
          set({ audioDevices: [DEFAULT_DEVICE] });
        }
      },

      async refreshOutputDevices() {
        try {
          const devices = dataOf(await commands.getAvailableOutputDevices()) as AudioDevice[];
          set({ outputDevices: withDefaultDevice(devices) });
        } catch (error) {
          console.error("Failed to load output devices:", error);
          set({ outputDevices: [DEFAULT_DEVICE] });
        }
      },

      async updateSetting(key, value) {
        const entry = SETTING_COMMANDS[key];
        const old = get().settings?.[key];
        mark(key, true);
        setField(key, value);
        try {
          if (!entry) {
            if (!QUIET_KEYS.has(key)) console.warn(`No handler for setting: ${key}`);
            return;
          }
          dataOf(await call(entry.method, entry.send ? entry.send(value) : value));
        } catch (error) {
          console.error(`Failed to update setting ${key}:`, error);
          setField(key, old);
          toast.error(i18n.t("settings.updateFailed"), { description: errorText(error) });
        } finally {
          mark(key, false);
        }
      },

      async resetSetting(key) {
        const defaults = get().defaultSettings;
        if (!defaults || !(key in defaults)) return;
        await get().updateSetting(key, defaults[key]);
      },

      async updateBinding(id, binding) {
        const markKey = `binding_${id}`;
        const bindings = get().settings?.bindings as Record<string, ShortcutBinding> | undefined;
        const old = bindings?.[id];
        const put = (b: ShortcutBinding | undefined) =>
          set((s) => {
            if (!s.settings || !b) return {};
            const all = { ...(s.settings.bindings as Record<string, ShortcutBinding>), [id]: b };
            return { settings: { ...s.settings, bindings: all } as AppSettings };
          });
        mark(markKey, true);
        if (old) put({ ...old, current_binding: binding });
        try {
          const response = dataOf(await commands.changeBinding(id, binding)) as {
            success: boolean;
            error: string | null;
          };
          if (response && response.success === false) throw new Error(response.error ?? "Failed to update binding");
        } catch (error) {
          put(old);
          throw error;
        } finally {
          mark(markKey, false);
        }
      },

      async resetBinding(id) {
        const markKey = `binding_${id}`;
        mark(markKey, true);
        try {
          // A default the backend refused (held by another shortcut, or not registrable)
          // answers success false rather than an error: it is a failure all the same.
          const response = dataOf(await commands.resetBinding(id)) as { success: boolean; error: string | null } | null;
          if (response && response.success === false) throw new Error(response.error ?? "Failed to reset binding");
          await get().refreshSettings();
        } finally {
          mark(markKey, false);
        }
      },

      async setPostProcessProvider(providerId) {
        clearModelOptions(providerId);
        await setId("post_process_provider_id" as SettingsKey, providerId, "setPostProcessProvider", "log");
      },
      setMeetingSttProvider: (id) =>
        setId("meeting_stt_provider_id" as SettingsKey, id, "setMeetingSttProvider", "rethrow"),
      setDictationSttProvider: (id) =>
        setId("dictation_stt_provider_id" as SettingsKey, id, "setDictationSttProvider", "rethrow"),
      setMeetingProcessingProvider: (id) =>
        setId("meeting_processing_provider_id" as SettingsKey, id, "changeMeetingProcessingProviderIdSetting", "toast"),
      setMeetingProcessingModel: (model) =>
        setId("meeting_processing_model" as SettingsKey, model, "changeMeetingProcessingModelSetting", "toast"),

      async updateDictationPostProcessModel(model) {
        const key = "dictation_post_process_model";
        mark(key, true);
        try {
          const value = model === null || model.trim() === "" ? null : model;
          dataOf(await commands.changeDictationPostProcessModelSetting(value as string));
          await get().refreshSettings();
        } catch (error) {
          console.error("Failed to save the dictation model:", error);
        } finally {
          mark(key, false);
        }
      },

      async setMeetingTranscriptionModel(model) {
        const key = "meeting_transcription_model";
        mark(key, true);
        try {
          dataOf(await commands.changeMeetingTranscriptionModelSetting(model));
          await get().refreshSettings();
        } catch (error) {
          console.error("Failed to save the meeting transcription model:", error);
        } finally {
          mark(key, false);
        }
      },

      async updatePostProcessBaseUrl(providerId, url) {
        const markKey = `post_process_base_url:${providerId}`;
        mark(markKey, true);
        try {
          dataOf(await commands.changePostProcessBaseUrlSetting(providerId, url));
          dataOf(await commands.changePostProcessModelSetting(providerId, ""));
          clearModelOptions(providerId);
          await get().refreshSettings();
        } catch (error) {
          // The address stays as it was: the person is told why, since the field they left
          // would otherwise look saved.
          console.error("Failed to save the provider address:", error);
          toast.error(i18n.t("settings.updateFailed"), { description: errorText(error) });
          await get().refreshSettings();
        } finally {
          mark(markKey, false);
        }
      },

      async updatePostProcessApiKey(providerId, apiKey) {
        const markKey = `post_process_api_key:${providerId}`;
        clearModelOptions(providerId);
        mark(markKey, true);
        try {
          dataOf(await commands.changePostProcessApiKeySetting(providerId, apiKey));
          await get().refreshSettings();
        } catch (error) {
          console.error("Failed to save the provider key:", error);
        } finally {
          mark(markKey, false);
        }
      },

      async updatePostProcessModel(providerId, model) {
        const markKey = `post_process_model:${providerId}`;
        mark(markKey, true);
        try {
          dataOf(await commands.changePostProcessModelSetting(providerId, model));
          await get().refreshSettings();
        } catch (error) {
          console.error("Failed to save the provider model:", error);
        } finally {
          mark(markKey, false);
        }
      },

      updateMeetingSttBaseUrl: (p, url) =>
        providerField(`meeting_stt_base_url:${p}`, "changeMeetingSttBaseUrlSetting", p, url),
      updateMeetingSttApiKey: (p, key) =>
        providerField(`meeting_stt_api_key:${p}`, "changeMeetingSttApiKeySetting", p, key),
      updateMeetingSttModel: (p, model) =>
        providerField(`meeting_stt_model:${p}`, "changeMeetingSttModelSetting", p, model),
      updateDictationSttModel: (p, model) =>
        providerField(`dictation_stt_model:${p}`, "changeDictationSttModelSetting", p, model),

      async fetchPostProcessModels(providerId) {
        const markKey = `post_process_models_fetch:${providerId}`;
        mark(markKey, true);
        let models: string[] = [];
        try {
          models = (dataOf(await commands.fetchPostProcessModels(providerId)) as string[]) ?? [];
        } catch (error) {
          console.error("Failed to fetch models:", error);
          models = [];
        } finally {
          mark(markKey, false);
        }
        set((s) => ({ postProcessModelOptions: { ...s.postProcessModelOptions, [providerId]: models } }));
        return models;
      },

      async playTestSound(kind) {
        try {
          await commands.playTestSound(kind as never);
        } catch (error) {
          console.error("Failed to play the test sound:", error);
        }
      },

      async checkCustomSounds() {
        try {
          set({ customSounds: await commands.checkCustomSounds() });
        } catch (error) {
          console.error("Failed to check custom sounds:", error);
        }
      },
    };
  });
}

// This page's settings store.
export const useSettingsStore = createSettingsStore();
