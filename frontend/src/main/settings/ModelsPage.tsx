// The Models page: which speech model transcribes meetings and dictation (local models with
// their downloads, the product's cloud models, own-key providers), and the local language
// models of the Intelligence tab (Ollama's status and pulls).
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ModelInfo } from "../../gen/types";
import { commands } from "../../lib/commands";
import { listen } from "../../lib/events";
import { effectiveMeetingModel, useModelsStore } from "../../stores/modelsStore";
import { useSettingsStore } from "../../stores/settingsStore";
import { PageHeader } from "./blocks";
import { CLOUD_PROVIDER, engineGlyph, engineNote, intelligenceProvider, languageCheck, languageWarning, sizeText, sortScore, speedWord } from "./models";
import type { Role } from "./models";

type Mode = "cloud" | "local" | "byok";

export const CLOUD_SPEECH_MODELS: readonly { id: string; name: string }[] = [
  { id: "x-ai/grok-stt-1.0", name: "Grok STT 1.0" },
  { id: "deepgram/nova-3", name: "Deepgram Nova-3" },
  { id: "openai/whisper-large-v3-turbo", name: "Whisper Large v3 Turbo" },
  { id: "qwen/qwen3-asr-flash-2026-02-10", name: "Qwen3 ASR Flash" },
  { id: "openai/gpt-4o-mini-transcribe", name: "GPT-4o mini Transcribe" },
  { id: "fish-audio/transcribe-1", name: "Fish Audio Transcribe 1" },
  { id: "openai/gpt-4o-transcribe", name: "GPT-4o Transcribe" },
  { id: "google/chirp-3", name: "Chirp 3" },
  { id: "openai/whisper-large-v3", name: "Whisper Large v3" },
];

const BYOK_SPEECH: readonly { id: string; name: string }[] = [
  { id: "deepgram", name: "Deepgram" },
  { id: "openai_stt", name: "OpenAI" },
  { id: "groq", name: "Groq" },
];

function speechMode(provider: string): Mode {
  if (provider === "local" || provider === "local_batch") return "local";
  if (provider === "vellumio_cloud") return "cloud";
  return "byok";
}

function Tabs<T extends string>({ value, options, onChange, label }: { value: T; options: [NoInfer<T>, string][]; onChange(v: NoInfer<T>): void; label: string }) {
  return (
    <div className="settings-tabs" role="tablist" aria-label={label}>
      {options.map(([key, text]) => (
        <button key={key} type="button" role="tab" aria-selected={value === key} className={value === key ? "active" : ""} onClick={() => onChange(key)}>
          {text}
        </button>
      ))}
    </div>
  );
}

function LocalCard({ model, role, active }: { model: ModelInfo; role: Role; active: boolean }) {
  const { t, i18n } = useTranslation();
  const downloading = useModelsStore((s) => !!s.downloading[model.id]);
  const extracting = useModelsStore((s) => !!s.extracting[model.id]);
  const progress = useModelsStore((s) => s.progress[model.id]);
  const selectedLanguage = useSettingsStore((s) => s.settings?.selected_language ?? "auto");
  const translate = useSettingsStore((s) => s.settings?.translate_to_english ?? false);
  const [saving, setSaving] = useState(false);
  const busy = downloading || extracting || model.is_downloading;
  const roleName = t(`settings.models.roles.${role}`);
  const check = languageCheck(model.supported_languages ?? [], selectedLanguage, i18n.language);
  const warning = languageWarning(check);
  const note = engineNote(model);
  const langs = model.supported_languages ?? [];
  const line = [
    t(`settings.models.speed.${speedWord(model.speed_score)}`),
    langs.length <= 1 ? t("settings.models.english") : t("settings.models.languages", { count: langs.length }),
    sizeText(model.size_mb),
  ].join(" · ");

  const use = async () => {
    setSaving(true);
    try {
      const store = useSettingsStore.getState();
      if (role === "meetings") {
        await store.setMeetingTranscriptionModel(model.id);
        await store.setMeetingSttProvider("local_batch");
      } else {
        if (await useModelsStore.getState().selectModel(model.id)) await store.setDictationSttProvider("local");
      }
    } catch (error) {
      console.error("Failed to use the model:", error);
    } finally {
      setSaving(false);
      void useSettingsStore.getState().refreshSettings();
    }
  };

  let actions;
  if (active) actions = <span className="settings-badge">{t("settings.models.active")}</span>;
  else if (saving) actions = <span className="settings-spinner" aria-label={t("settings.models.saving")} />;
  else if (busy)
    actions = (
      <>
        <span data-testid={`model-progress-${model.id}`}>{progress ? `${Math.round(progress.percentage)}%` : downloading && !extracting && !model.is_downloading ? "0%" : "…"}</span>
        <button type="button" onClick={() => void useModelsStore.getState().cancelDownload(model.id)}>
          {t("settings.models.cancel")}
        </button>
      </>
    );
  else if (model.is_downloaded)
    actions = (
      <button type="button" onClick={() => void use()}>
        {t("settings.models.use", { role: roleName })}
      </button>
    );
  else
    actions = (
      <button type="button" onClick={() => void useModelsStore.getState().downloadModel(model.id)}>
        {t("settings.models.download")}
      </button>
    );

  const supported = check?.supported && !check.assumed;
  return (
    <div
      className="settings-model-card"
      data-testid={`model-card-${model.id}`}
      data-state={active ? "active" : busy ? "busy" : model.is_downloaded ? "downloaded" : "available"}
    >
      <span className="settings-model-glyph" aria-hidden="true">{engineGlyph(model.engine_type)}</span>
      <div className="settings-model-body">
        <div className="settings-model-name">
          {t(`onboarding.models.${model.id}.name`, { defaultValue: model.name })}
          {supported ? (
            <span className="settings-badge">{t("settings.models.supports", { language: check.language })}</span>
          ) : model.is_recommended ? (
            <span className="settings-badge">{t("settings.models.recommended")}</span>
          ) : null}
          {active && translate ? <span className="settings-badge">→ EN</span> : null}
        </div>
        <div className="settings-muted">{line}</div>
        <div className="settings-muted">{t("settings.models.free")}</div>
        {warning ? (
          <div className="settings-model-caution" data-testid={`model-warning-${model.id}`}>
            {t(`settings.models.${warning === "unsupported" ? "languageUnsupported" : "languageUnsupportedAssumed"}`, { language: check!.language })}
          </div>
        ) : note ? (
          <div className={note === "canaryFlash" ? "settings-model-caution" : "settings-muted"}>{t(`settings.models.note.${note}`)}</div>
        ) : null}
      </div>
      <div className="settings-model-actions">{actions}</div>
    </div>
  );
}

function LocalList({ role }: { role: Role }) {
  const { t } = useTranslation();
  const models = useModelsStore((s) => s.models);
  const downloading = useModelsStore((s) => s.downloading);
  const extracting = useModelsStore((s) => s.extracting);
  const current = useModelsStore((s) => s.currentModel);
  const settings = useSettingsStore((s) => s.settings);
  const activeId = useMemo(() => {
    if (!settings) return null;
    if (role === "dictation") return speechMode(settings.dictation_stt_provider_id ?? "local") === "local" ? (settings.selected_model || current) : null;
    if (speechMode(settings.meeting_stt_provider_id ?? "local_batch") !== "local") return null;
    return effectiveMeetingModel(settings, models)?.id ?? null;
  }, [settings, models, role, current]);
  const listed = models
    .filter((m) => role === "dictation" || m.meeting_capable)
    .map((m) => ({ m, score: sortScore(m, { active: m.id === activeId, downloading: !!downloading[m.id], extracting: !!extracting[m.id] }) }))
    .sort((a, b) => b.score - a.score)
    .map(({ m }) => m);
  return (
    <div data-testid="local-models">
      <div className="settings-muted">{t("settings.models.count", { count: listed.length })}</div>
      {listed.length === 0 ? <p className="settings-muted">{t("settings.models.empty")}</p> : null}
      {listed.map((m) => (
        <LocalCard key={m.id} model={m} role={role} active={m.id === activeId} />
      ))}
    </div>
  );
}

function CloudList({ role }: { role: Role }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const provider = role === "meetings" ? settings?.meeting_stt_provider_id : settings?.dictation_stt_provider_id;
  const stored = (role === "meetings" ? settings?.meeting_stt_models : settings?.dictation_stt_models)?.["vellumio_cloud"] || "x-ai/grok-stt-1.0";
  const roleName = t(`settings.models.roles.${role}`);
  const use = async (id: string) => {
    const store = useSettingsStore.getState();
    try {
      if (role === "meetings") {
        await store.updateMeetingSttModel("vellumio_cloud", id);
        await store.setMeetingSttProvider("vellumio_cloud");
      } else {
        await store.updateDictationSttModel("vellumio_cloud", id);
        await store.setDictationSttProvider("vellumio_cloud");
      }
    } catch (error) {
      console.error("Failed to use the cloud model:", error);
    }
  };
  return (
    <div data-testid="cloud-models">
      {CLOUD_SPEECH_MODELS.map((m) => {
        const active = provider === "vellumio_cloud" && stored === m.id;
        return (
          <div key={m.id} className="settings-model-card" data-testid={`cloud-card-${m.id}`} data-state={active ? "active" : "available"}>
            <div className="settings-model-body">
              <div className="settings-model-name">{m.name}</div>
            </div>
            <div className="settings-model-actions">
              {active ? (
                <span className="settings-badge">{t("settings.models.active")}</span>
              ) : (
                <button type="button" onClick={() => void use(m.id)}>
                  {t("settings.models.use", { role: roleName })}
                </button>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function ByokList({ role }: { role: Role }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const raw = (role === "meetings" ? settings?.meeting_stt_provider_id : settings?.dictation_stt_provider_id) ?? "";
  const provider = raw === "deepgram_live" ? "deepgram" : raw;
  return (
    <div data-testid="byok-models">
      {BYOK_SPEECH.map((p) => {
        const key = settings?.meeting_stt_api_keys?.[p.id];
        const status = provider === p.id ? "active" : key ? "inactive" : "needsKey";
        return (
          <div key={p.id} className="settings-model-card" data-testid={`byok-card-${p.id}`}>
            <div className="settings-model-body">
              <div className="settings-model-name">
                {p.name}
                {key ? <span className="settings-badge">{t("settings.models.keySet")}</span> : null}
              </div>
            </div>
            <div className="settings-model-actions">{t(`settings.models.status.${status}`)}</div>
          </div>
        );
      })}
    </div>
  );
}

function SpeechTab() {
  const { t } = useTranslation();
  const [role, setRole] = useState<Role>("meetings");
  const [mode, setMode] = useState<Mode>("cloud");
  const chooseRole = (r: Role) => {
    setRole(r);
    setMode("cloud");
  };
  return (
    <div data-testid="speech-tab">
      <Tabs
        label={t("settings.models.roleTabs")}
        value={role}
        onChange={chooseRole}
        options={[["meetings", t("settings.models.roles.meetings")], ["dictation", t("settings.models.roles.dictation")]]}
      />
      <Tabs
        label={t("settings.models.modeTabs")}
        value={mode}
        onChange={setMode}
        options={[["cloud", t("settings.models.modes.cloud")], ["local", t("settings.models.modes.local")], ["byok", t("settings.models.modes.byok")]]}
      />
      {mode === "local" ? <LocalList role={role} /> : mode === "cloud" ? <CloudList role={role} /> : <ByokList role={role} />}
    </div>
  );
}

export const OLLAMA_RECOMMENDED: readonly { tag: string; label: string; size: string; memory: string; tools: boolean }[] = [
  { tag: "qwen3.5:4b", label: "Qwen 3.5 4B", size: "3.4 GB", memory: "~5 GB RAM", tools: true },
  { tag: "qwen3.5:9b", label: "Qwen 3.5 9B", size: "6.6 GB", memory: "~9 GB RAM", tools: true },
  { tag: "gemma3:1b", label: "Gemma 3 1B", size: "815 MB", memory: "~2 GB RAM", tools: false },
];

type OllamaState = "checking" | "missing" | "stopped" | "running";

// The address Ollama answers on: its provider entry, else the setting, else the local default.
export function ollamaBase(providers: readonly { id: string; base_url?: string | null }[] | undefined, setting: string | undefined): string {
  const entry = providers?.find((p) => p.id === "ollama")?.base_url;
  return entry || setting || "http://localhost:11434";
}

// The product's cloud language models, in the order the Intelligence tab lists them.
export const CLOUD_LANGUAGE_MODELS: readonly { id: string; name: string }[] = [
  { id: "deepseek/deepseek-v4-flash", name: "DeepSeek V4 Flash" },
  { id: "anthropic/claude-haiku-4.5", name: "Claude Haiku 4.5" },
  { id: "google/gemini-3-flash-preview", name: "Gemini 3 Flash" },
  { id: "openai/gpt-5.6-luna", name: "GPT-5.6 Luna" },
  { id: "x-ai/grok-4-fast", name: "Grok 4 Fast" },
  { id: "z-ai/glm-5.2", name: "GLM-5.2" },
  { id: "moonshotai/kimi-k2.5", name: "Kimi K2.5" },
  { id: "qwen/qwen3-30b-a3b-instruct-2507", name: "Qwen3 30B" },
  { id: "mistralai/mistral-small-3.2-24b-instruct", name: "Mistral Small 3.2" },
  { id: "meta-llama/llama-4-scout", name: "Llama 4 Scout" },
  { id: "minimax/minimax-m3", name: "MiniMax M3" },
];

const LOCAL_PROVIDERS = new Set(["ollama", "lmstudio", "custom"]);

// Makes `provider` with `model` the role's language model: dictation through its provider and
// model, meetings through their own slots (a local server's model also under its provider), then
// the provider's model list is fetched where it can be.
export async function activateLanguageModel(role: Role, provider: string, model: string): Promise<void> {
  const store = useSettingsStore.getState();
  if (role === "dictation") {
    await store.setPostProcessProvider(provider);
    await store.updatePostProcessModel(provider, model);
  } else {
    await store.setMeetingProcessingProvider(provider);
    await store.setMeetingProcessingModel(model);
    if (LOCAL_PROVIDERS.has(provider)) await store.updatePostProcessModel(provider, model);
  }
  const s = useSettingsStore.getState().settings;
  const entry = s?.post_process_providers?.find((p) => p.id === provider);
  const keyed = !!s?.post_process_api_keys?.[provider];
  if (entry?.models_endpoint && (keyed || LOCAL_PROVIDERS.has(provider) || provider === CLOUD_PROVIDER)) {
    void useSettingsStore.getState().fetchPostProcessModels(provider);
  }
}

// The model a role uses with its provider: meetings keep their own slot when it is set.
function roleModel(settings: ReturnType<typeof useSettingsStore.getState>["settings"], role: Role, provider: string): string {
  if (role === "meetings" && settings?.meeting_processing_provider_id === provider && settings.meeting_processing_model) return settings.meeting_processing_model;
  return settings?.post_process_models?.[provider] ?? "";
}

function IntelligenceCloudList({ role }: { role: Role }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const provider = settings ? intelligenceProvider(settings, role) : "";
  const current = provider === CLOUD_PROVIDER ? roleModel(settings, role, CLOUD_PROVIDER) : null;
  const [saving, setSaving] = useState<string | null>(null);
  const roleName = t(`settings.models.roles.${role}`);
  const use = async (id: string) => {
    setSaving(id);
    try {
      await activateLanguageModel(role, CLOUD_PROVIDER, id);
    } catch (error) {
      console.error("Failed to use the cloud model:", error);
    } finally {
      setSaving(null);
    }
  };
  return (
    <div data-testid="cloud-language-models">
      {CLOUD_LANGUAGE_MODELS.map((m) => {
        const active = current === m.id;
        return (
          <div key={m.id} className="settings-model-card" data-testid={`language-card-${m.id}`} data-state={active ? "active" : "available"}>
            <span className="settings-model-glyph" aria-hidden="true">{m.name[0]}</span>
            <div className="settings-model-body">
              <div className="settings-model-name">{m.name}</div>
              <div className="settings-muted">{t("settings.models.modes.cloud")}</div>
            </div>
            <div className="settings-model-actions">
              {active ? (
                <span className="settings-badge">{t("settings.models.active")}</span>
              ) : saving === m.id ? (
                <span className="settings-spinner" aria-label={t("settings.models.saving")} />
              ) : (
                <button type="button" disabled={saving !== null} onClick={() => void use(m.id)}>
                  {t("settings.models.use", { role: roleName })}
                </button>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function OllamaPanel({ role }: { role: Role }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const base = ollamaBase(settings?.post_process_providers, settings?.ollama_base_url);
  const [state, setState] = useState<OllamaState>("checking");
  const [installed, setInstalled] = useState<Set<string>>(new Set());
  const [pulling, setPulling] = useState<{ tag: string; percent: number | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [recheck, setRecheck] = useState(0);

  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = async () => {
      const r = await commands.checkOllamaStatus(base, null);
      if (!live) return;
      const s = r.status === "ok" ? r.data : { running: false, installed: false, model_available: false };
      setState(s.running ? "running" : s.installed ? "stopped" : "missing");
      if (s.running) {
        const have = new Set<string>();
        for (const m of OLLAMA_RECOMMENDED) {
          const one = await commands.checkOllamaStatus(base, m.tag);
          if (one.status === "ok" && one.data.model_available) have.add(m.tag);
        }
        if (live) setInstalled(have);
      } else timer = setTimeout(() => void check(), 5000);
    };
    void check();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [base, recheck]);

  const pull = async (tag: string) => {
    if (pulling) return;
    setError(null);
    setPulling({ tag, percent: null });
    const stop = await listen("ollama-pull-progress", (e) => {
      const p = e.payload as { status?: string; completed?: number; total?: number };
      if (p.total && p.total > 0) setPulling({ tag, percent: Math.round(((p.completed ?? 0) / p.total) * 100) });
    });
    try {
      const r = await commands.pullOllamaModel(base, tag);
      if (r.status === "error") throw r.error;
      setInstalled((s) => new Set([...s, tag]));
      await activateLanguageModel(role, "ollama", tag);
    } catch (e) {
      setError(String(e));
    } finally {
      stop();
      setPulling(null);
    }
  };

  return (
    <div data-testid="ollama-panel" data-state={state}>
      {state === "missing" ? (
        <p className="settings-muted">
          {t("settings.models.ollama.notDetected")} · <a href="https://ollama.com/download" target="_blank" rel="noreferrer">{t("settings.models.ollama.install")}</a>
        </p>
      ) : state === "stopped" ? (
        <p className="settings-muted">
          {t("settings.models.ollama.notRunning")} ·{" "}
          <button type="button" onClick={() => setRecheck((n) => n + 1)}>{t("settings.models.ollama.recheck")}</button>
        </p>
      ) : null}
      {error ? <p className="settings-model-caution">{t("settings.models.ollama.downloadFailed")}{error}</p> : null}
      {OLLAMA_RECOMMENDED.map((m) => (
        <div key={m.tag} className="settings-model-card" data-testid={`ollama-card-${m.tag}`} data-state={installed.has(m.tag) ? "installed" : "available"}>
          <div className="settings-model-body">
            <div className="settings-model-name">
              {m.label}
              {m.tools ? <span className="settings-badge">{t("settings.models.ollama.tools")}</span> : null}
            </div>
            <div className="settings-muted">{t("settings.models.ollama.onDevice")} · {m.size} · {m.memory}</div>
          </div>
          <div className="settings-model-actions">
            {pulling?.tag === m.tag ? (
              <span data-testid={`ollama-progress-${m.tag}`}>{pulling.percent === null ? "…" : `${pulling.percent}%`}</span>
            ) : installed.has(m.tag) ? (
              <span className="settings-badge">{t("settings.models.ollama.installed")}</span>
            ) : (
              <button type="button" disabled={!!pulling || state !== "running"} onClick={() => void pull(m.tag)}>
                {t("settings.models.ollama.download", { size: m.size })}
              </button>
            )}
          </div>
        </div>
      ))}
    </div>
  );
}

// The mode a language-model provider belongs to: local servers, the product's cloud, or none
// of these (own-key providers, which this tab does not list yet).
function languageMode(provider: string): "cloud" | "local" | null {
  if (LOCAL_PROVIDERS.has(provider)) return "local";
  if (provider === CLOUD_PROVIDER) return "cloud";
  return null;
}

function IntelligenceTab() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const [role, setRole] = useState<Role>("meetings");
  const [chosen, setChosen] = useState<"cloud" | "local" | null>(null);
  const mode = chosen ?? languageMode(settings ? intelligenceProvider(settings, role) : "") ?? "cloud";
  const chooseRole = (r: Role) => {
    setRole(r);
    setChosen(null);
  };
  return (
    <div data-testid="intelligence-tab">
      <Tabs
        label={t("settings.models.roleTabs")}
        value={role}
        onChange={chooseRole}
        options={[["meetings", t("settings.models.roles.meetings")], ["dictation", t("settings.models.roles.dictation")]]}
      />
      <Tabs
        label={t("settings.models.modeTabs")}
        value={mode}
        onChange={setChosen}
        options={[["cloud", t("settings.models.modes.cloud")], ["local", t("settings.models.modes.local")]]}
      />
      {mode === "cloud" ? <IntelligenceCloudList role={role} /> : <OllamaPanel role={role} />}
    </div>
  );
}

export function ModelsPage() {
  const { t } = useTranslation();
  const loading = useModelsStore((s) => s.loading);
  const error = useModelsStore((s) => s.error);
  const [tab, setTab] = useState<"speech" | "intelligence">("speech");
  useEffect(() => {
    void useModelsStore.getState().initialize();
  }, []);
  return (
    <div data-testid="models-page">
      <PageHeader title={t("settings.models.title")} description={t("settings.models.pageSub")} />
      {loading ? (
        <p className="settings-muted">{t("settings.models.loading")}</p>
      ) : (
        <>
          <Tabs
            label={t("settings.models.title")}
            value={tab}
            onChange={setTab}
            options={[["speech", t("settings.models.tabs.speech")], ["intelligence", t("settings.models.tabs.intelligence")]]}
          />
          {error ? <p className="settings-model-caution" role="alert">{error}</p> : null}
          {tab === "speech" ? <SpeechTab /> : <IntelligenceTab />}
        </>
      )}
    </div>
  );
}
