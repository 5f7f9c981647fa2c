// The Models page: which speech model transcribes meetings and dictation (local models with
// their downloads, the product's cloud models, own-key providers), and, in its second tab, which
// language model works on them (ModelsIntelligence).
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import type { ModelInfo } from "../gen/types";
import { Dialog } from "../components/ui/Dialog";
import { effectiveMeetingModel, useModelsStore } from "../stores/modelsStore";
import { useSettingsStore } from "../stores/settingsStore";
import { PageHeader, Switch } from "./blocks";
import { IntelligenceTab } from "./ModelsIntelligence";
import {
  CLOUD_PROVIDER, CLOUD_SPEECH_DEFAULT, engineGlyph, engineNote, languageCheck, languageWarning, shownSpeechProvider, sizeText, sortScore,
  speechInUse, speechMode, speechModelFor, speechProvider, speedWord,
} from "./models";
import type { Mode, Role } from "./models";
import { BYOK_SPEECH, CLOUD_SPEECH_MODELS, languageChoices, speechLanguageName } from "./modelCatalogue";
import { Explainer, InUseBar, KeyField, ModelCombobox, RoleModeTabs, Tabs } from "./modelsWidgets";

const SELECTABLE_LANGUAGE = new Set(["Whisper", "SenseVoice", "Canary"]);

// A local model's name as the page shows it: onboarding's name for it when there is one.
function useModelName(): (m: Pick<ModelInfo, "id" | "name">) => string {
  const { t } = useTranslation();
  return (m) => t(`onboarding.models.${m.id}.name`, { defaultValue: m.name });
}

function LanguageSelect({ codes }: { codes: readonly string[] | null }) {
  const { t } = useTranslation();
  const selected = useSettingsStore((s) => s.settings?.selected_language ?? "auto");
  const busy = useSettingsStore((s) => !!s.isUpdating.selected_language);
  const update = useSettingsStore((s) => s.updateSetting);
  const reset = useSettingsStore((s) => s.resetSetting);
  return (
    <div className="settings-model-field">
      <label>
        {t("settings.models.language.label")}{" "}
        <select
          aria-label={t("settings.models.language.label")}
          value={selected || "auto"}
          disabled={busy}
          onChange={(e) => void update("selected_language", e.target.value as never)}
        >
          {languageChoices(codes, selected).map((code) => (
            <option key={code} value={code}>
              {code === "auto" ? t("settings.models.language.auto") : speechLanguageName(code)}
            </option>
          ))}
        </select>
      </label>
      <button type="button" disabled={busy || selected === "auto"} onClick={() => void reset("selected_language")}>
        {t("settings.models.language.reset")}
      </button>
    </div>
  );
}

function hasLanguageOptions(m: ModelInfo, translate: boolean): boolean {
  return SELECTABLE_LANGUAGE.has(m.engine_type) || m.engine_type === "Parakeet" || m.supports_translation || translate;
}

// The options the active local card opens to: the spoken language and the translation switch.
function LanguageOptions({ model }: { model: ModelInfo }) {
  const { t } = useTranslation();
  const translate = useSettingsStore((s) => s.settings?.translate_to_english ?? false);
  const busy = useSettingsStore((s) => !!s.isUpdating.translate_to_english);
  const update = useSettingsStore((s) => s.updateSetting);
  const langs = model.supported_languages ?? [];
  return (
    <div className="settings-model-options" data-testid={`language-options-${model.id}`}>
      {SELECTABLE_LANGUAGE.has(model.engine_type) ? (
        <LanguageSelect codes={langs} />
      ) : model.engine_type === "Parakeet" ? (
        <div className="settings-model-field">
          <span>{t("settings.models.language.label")}</span> <strong>{t("settings.models.language.fixed")}</strong>
          <div className="settings-muted">
            {langs.length <= 1 ? t("settings.models.language.fixedEnglish") : t("settings.models.language.fixedMany", { count: langs.length })}
          </div>
        </div>
      ) : null}
      {model.supports_translation || translate ? (
        <div className="settings-model-field">
          <span>{t("settings.models.translate")}</span>
          <Switch checked={translate} disabled={busy} label={t("settings.models.translate")} onChange={(next) => void update("translate_to_english", next as never)} />
        </div>
      ) : null}
      <div className="settings-muted">{t("settings.models.language.appliesAll")}</div>
    </div>
  );
}

function LocalCard({ model, role, active, roleModel, open, onToggle }: { model: ModelInfo; role: Role; active: boolean; roleModel: string | null; open: boolean; onToggle(): void }) {
  const { t, i18n } = useTranslation();
  const name = useModelName()(model);
  const downloading = useModelsStore((s) => !!s.downloading[model.id]);
  const extracting = useModelsStore((s) => !!s.extracting[model.id]);
  const progress = useModelsStore((s) => s.progress[model.id]);
  const failure = useModelsStore((s) => s.failures[model.id]);
  const selectedLanguage = useSettingsStore((s) => s.settings?.selected_language ?? "auto");
  const translate = useSettingsStore((s) => s.settings?.translate_to_english ?? false);
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const busy = downloading || extracting || model.is_downloading;
  const roleName = t(`settings.models.roles.${role}`);
  const check = languageCheck(model.supported_languages ?? [], selectedLanguage, i18n.language);
  const warning = languageWarning(check);
  const note = engineNote(model);
  const langs = model.supported_languages ?? [];
  const openable = active && hasLanguageOptions(model, translate);
  const line = [
    t(`settings.models.speed.${speedWord(model.speed_score)}`),
    langs.length <= 1 ? t("settings.models.english") : t("settings.models.languages", { count: langs.length }),
    sizeText(model.size_mb, i18n.language),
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

  // The role's model whose files are not on disk (removed by hand, or never downloaded) is still
  // the active one, and offers its download: that is where the person is sent to get it.
  const activeBadge = active ? <span className="settings-badge">{t("settings.models.active")}</span> : null;
  let actions;
  if (active && model.is_downloaded && !busy) actions = activeBadge;
  else if (saving) actions = <span className="settings-spinner" aria-label={t("settings.models.saving")} />;
  else if (busy)
    actions = (
      <>
        {activeBadge}
        <span data-testid={`model-progress-${model.id}`}>{progress ? `${Math.round(progress.percentage)}%` : downloading && !extracting && !model.is_downloading ? "0%" : "…"}</span>
        <button type="button" onClick={() => void useModelsStore.getState().cancelDownload(model.id)}>
          {t("settings.models.cancel")}
        </button>
      </>
    );
  else if (model.is_downloaded)
    actions = (
      <>
        <button type="button" onClick={() => void use()}>
          {t("settings.models.use", { role: roleName })}
        </button>
        <button type="button" onClick={() => setConfirming(true)}>
          {t("settings.models.delete.action")}
        </button>
      </>
    );
  else
    actions = (
      <>
        {activeBadge}
        <button type="button" onClick={() => void useModelsStore.getState().downloadModel(model.id)}>
          {failure ? t("settings.models.retry") : t("settings.models.download")}
        </button>
      </>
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
          {openable ? (
            <button type="button" className="settings-model-open" aria-expanded={open} onClick={onToggle}>
              {name}
            </button>
          ) : (
            name
          )}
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
        {failure && !busy && !model.is_downloaded ? (
          <div className="settings-model-caution" role="alert" data-testid={`model-failure-${model.id}`}>
            {failure}
          </div>
        ) : null}
        {openable && open ? <LanguageOptions model={model} /> : null}
      </div>
      <div className="settings-model-actions">{actions}</div>
      <Dialog
        open={confirming}
        title={t("settings.models.delete.title")}
        onClose={() => setConfirming(false)}
        actions={
          <>
            <button type="button" onClick={() => setConfirming(false)}>
              {t("settings.models.cancel")}
            </button>
            <button
              type="button"
              className="danger"
              onClick={() => {
                setConfirming(false);
                // Deleting the dictation model also clears that choice in the settings.
                void useModelsStore
                  .getState()
                  .deleteModel(model.id)
                  .then(() => useSettingsStore.getState().refreshSettings());
              }}
            >
              {t("settings.models.delete.action")}
            </button>
          </>
        }
      >
        <p>{t(roleModel === model.id ? "settings.models.delete.active" : "settings.models.delete.confirm", { modelName: name })}</p>
      </Dialog>
    </div>
  );
}

// The local model a role is set to, whether or not the role transcribes locally now.
function useRoleLocalModel(role: Role): string | null {
  const models = useModelsStore((s) => s.models);
  const current = useModelsStore((s) => s.currentModel);
  const settings = useSettingsStore((s) => s.settings);
  return useMemo(() => {
    if (!settings) return null;
    if (role === "dictation") return settings.selected_model || current;
    return effectiveMeetingModel(settings, models)?.id ?? null;
  }, [settings, models, role, current]);
}

function LocalList({ role, open, onOpen }: { role: Role; open: string | null; onOpen(id: string | null): void }) {
  const { t } = useTranslation();
  const models = useModelsStore((s) => s.models);
  const downloading = useModelsStore((s) => s.downloading);
  const extracting = useModelsStore((s) => s.extracting);
  const settings = useSettingsStore((s) => s.settings);
  const roleModel = useRoleLocalModel(role);
  const activeId = settings && speechMode(speechProvider(settings, role)) === "local" ? roleModel : null;
  const listed = models
    .filter((m) => role === "dictation" || m.meeting_capable)
    .map((m) => ({ m, score: sortScore(m, { active: m.id === activeId, downloading: !!downloading[m.id], extracting: !!extracting[m.id] }) }))
    .sort((a, b) => b.score - a.score)
    .map(({ m }) => m);
  return (
    <div data-testid="local-models">
      <p className="settings-muted">{t("settings.models.count", { count: listed.length })}</p>
      {listed.length === 0 ? <p className="settings-muted">{t("settings.models.empty")}</p> : null}
      {listed.map((m) => (
        <LocalCard
          key={m.id}
          model={m}
          role={role}
          active={m.id === activeId}
          roleModel={roleModel}
          open={open === m.id}
          onToggle={() => onOpen(open === m.id ? null : m.id)}
        />
      ))}
    </div>
  );
}

function CloudList({ role, open, onOpen }: { role: Role; open: string | null; onOpen(id: string | null): void }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const provider = settings ? speechProvider(settings, role) : "";
  const stored = (settings && speechModelFor(settings, role, CLOUD_PROVIDER)) || CLOUD_SPEECH_DEFAULT;
  const roleName = t(`settings.models.roles.${role}`);
  const use = async (id: string) => {
    const store = useSettingsStore.getState();
    try {
      if (role === "meetings") {
        await store.updateMeetingSttModel(CLOUD_PROVIDER, id);
        await store.setMeetingSttProvider(CLOUD_PROVIDER);
      } else {
        await store.updateDictationSttModel(CLOUD_PROVIDER, id);
        await store.setDictationSttProvider(CLOUD_PROVIDER);
      }
    } catch (error) {
      console.error("Failed to use the cloud model:", error);
    }
  };
  return (
    <div data-testid="cloud-models">
      {CLOUD_SPEECH_MODELS.map((m) => {
        const active = provider === CLOUD_PROVIDER && stored === m.id;
        return (
          <div key={m.id} className="settings-model-card" data-testid={`cloud-card-${m.id}`} data-state={active ? "active" : "available"}>
            <div className="settings-model-body">
              <div className="settings-model-name">
                {active ? (
                  <button type="button" className="settings-model-open" aria-expanded={open === m.id} onClick={() => onOpen(open === m.id ? null : m.id)}>
                    {m.name}
                  </button>
                ) : (
                  m.name
                )}
              </div>
              {m.sub ? <div className="settings-muted">{t(`settings.models.cloudSpeech.${m.sub}`)}</div> : null}
              {active && open === m.id ? (
                <div className="settings-model-options" data-testid={`cloud-options-${m.id}`}>
                  <LanguageSelect codes={null} />
                </div>
              ) : null}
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

// The address of an OpenAI-compatible speech server (self-hosted, or another provider's), where
// the provider's entry lets it be changed; saved when the field is left, as the Intelligence
// page saves a server's address.
function SpeechBaseUrl({ providerId, stored }: { providerId: string; stored: string }) {
  const { t } = useTranslation();
  const [url, setUrl] = useState(stored);
  const saved = useRef(stored);
  useEffect(() => {
    setUrl(stored);
    saved.current = stored;
  }, [stored]);
  const save = async () => {
    const next = url.trim();
    if (next === saved.current.trim()) return;
    saved.current = next;
    try {
      await useSettingsStore.getState().updateMeetingSttBaseUrl(providerId, next);
    } catch (error) {
      // The stored address is kept: the field shows it again and the person is told why.
      console.error("Failed to save the speech provider address:", error);
      toast.error(t("settings.updateFailed"), { description: error instanceof Error ? error.message : String(error) });
      saved.current = stored;
      setUrl(stored);
    }
  };
  return (
    <div className="settings-model-field">
      <label>
        {t("settings.models.server.baseUrl")}{" "}
        <input value={url} spellCheck={false} data-testid={`byok-base-url-${providerId}`} onChange={(e) => setUrl(e.target.value)} onBlur={() => void save()} />
      </label>
    </div>
  );
}

function ByokCard({ entry, role, open, onToggle }: { entry: (typeof BYOK_SPEECH)[number]; role: Role; open: boolean; onToggle(): void }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const raw = settings ? speechProvider(settings, role) : "";
  const active = shownSpeechProvider(raw) === entry.id;
  const keySet = !!settings?.meeting_stt_api_keys?.[entry.id]?.trim();
  const provider = settings?.meeting_stt_providers?.find((p) => p.id === entry.id);
  const model = settings ? speechModelFor(settings, role, active ? raw : entry.id) : "";
  // A provider without a stored key is never just "Active": it cannot transcribe anything.
  const status = !keySet ? "needsKey" : active ? "active" : "inactive";
  const roleName = t(`settings.models.roles.${role}`);
  const store = useSettingsStore.getState;
  const saveKey = async (key: string) => {
    try {
      await store().updateMeetingSttApiKey(entry.id, key);
    } catch {
      // The cause may quote what was sent; the key stays out of the log.
      console.error(`Failed to save the ${entry.id} key`);
    }
  };
  const saveModel = async (value: string) => {
    try {
      if (role === "meetings") await store().updateMeetingSttModel(entry.id, value.trim());
      else await store().updateDictationSttModel(entry.id, value.trim());
    } catch (error) {
      console.error("Failed to save the speech model:", error);
    }
  };
  const use = async () => {
    try {
      if (role === "meetings") await store().setMeetingSttProvider(entry.id);
      else await store().setDictationSttProvider(entry.id);
    } catch (error) {
      console.error("Failed to use the provider:", error);
    }
  };
  return (
    <div className="settings-model-card" data-testid={`byok-card-${entry.id}`} data-state={!keySet ? "needsKey" : active ? "active" : "keyed"}>
      <div className="settings-model-body">
        <div className="settings-model-name">
          <button type="button" className="settings-model-open" aria-expanded={open} onClick={onToggle}>
            {entry.name}
          </button>
          {keySet ? <span className="settings-badge">{t("settings.models.keySet")}</span> : null}
        </div>
        <div className="settings-muted">{t(`settings.models.byokSpeech.${entry.id}`)}</div>
        {open ? (
          <div className="settings-model-options">
            {provider?.allow_base_url_edit ? <SpeechBaseUrl providerId={entry.id} stored={provider.base_url} /> : null}
            <KeyField keySet={keySet} onSave={saveKey} />
            <ModelCombobox label={t("settings.models.combobox.label")} value={model} options={entry.options} onChange={(v) => void saveModel(v)} />
            <button type="button" disabled={active} onClick={() => void use()}>
              {t(active ? "settings.models.activeFor" : "settings.models.use", { role: roleName })}
            </button>
          </div>
        ) : null}
      </div>
      <div className="settings-model-actions" data-testid={`byok-status-${entry.id}`}>{t(`settings.models.status.${status}`)}</div>
    </div>
  );
}

function ByokList({ role, open, onOpen }: { role: Role; open: string | null; onOpen(id: string | null): void }) {
  return (
    <div data-testid="byok-models">
      {BYOK_SPEECH.map((p) => (
        <ByokCard key={p.id} entry={p} role={role} open={open === p.id} onToggle={() => onOpen(open === p.id ? null : p.id)} />
      ))}
    </div>
  );
}

function SpeechInUse({ role, onRole }: { role: Role; onRole(r: Role): void }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const models = useModelsStore((s) => s.models);
  const current = useModelsStore((s) => s.currentModel);
  const name = useModelName();
  const entries = (["meetings", "dictation"] as const).map((r) => {
    const inUse = settings ? speechInUse(settings, r, models, current) : null;
    const model = inUse?.localModel ? name(inUse.localModel) : (inUse?.model ?? "");
    return { role: r, title: t(`settings.models.activeBar.speech.${r}`), inUse, model };
  });
  return <InUseBar entries={entries} role={role} onRole={onRole} />;
}

function SpeechTab() {
  const [role, setRole] = useState<Role>("meetings");
  const [mode, setMode] = useState<Mode>("cloud");
  const [open, setOpen] = useState<string | null>(null);
  const chooseRole = (r: Role) => {
    setRole(r);
    setMode("cloud");
    setOpen(null);
  };
  const chooseMode = (m: Mode) => {
    setMode(m);
    setOpen(null);
  };
  return (
    <div data-testid="speech-tab">
      <Explainer kind="speech" />
      <SpeechInUse role={role} onRole={chooseRole} />
      <RoleModeTabs role={role} onRole={chooseRole} mode={mode} onMode={chooseMode} />
      {mode === "local" ? (
        <LocalList role={role} open={open} onOpen={setOpen} />
      ) : mode === "cloud" ? (
        <CloudList role={role} open={open} onOpen={setOpen} />
      ) : (
        <ByokList role={role} open={open} onOpen={setOpen} />
      )}
    </div>
  );
}

export function ModelsPage() {
  const { t } = useTranslation();
  const loading = useModelsStore((s) => s.loading);
  const error = useModelsStore((s) => s.error);
  const [tab, setTab] = useState<"speech" | "intelligence">("speech");
  useEffect(() => {
    // A failure belongs to the visit it happened in: the page opens without the last one.
    useModelsStore.getState().clearError();
    void useModelsStore.getState().initialize();
    // A download that failed is told on its card for this visit only.
    return () => useModelsStore.getState().clearFailures();
  }, []);
  return (
    <div data-testid="models-page">
      <PageHeader title={t("settings.models.title")} description={t("settings.models.pageSub")} />
      {loading ? (
        <p className="settings-muted">
          <span className="settings-spinner" aria-hidden="true" /> {t("settings.models.loading")}
        </p>
      ) : (
        <>
          <Tabs
            label={t("settings.models.title")}
            value={tab}
            onChange={setTab}
            options={[["speech", t("settings.models.tabs.speech")], ["intelligence", t("settings.models.tabs.intelligence")]]}
          />
          {/* The store's failures are those of speech models: shown on their tab only. */}
          {error && tab === "speech" ? (
            <p className="settings-model-caution" role="alert" data-testid="models-error">
              {error}
            </p>
          ) : null}
          {tab === "speech" ? <SpeechTab /> : <IntelligenceTab />}
        </>
      )}
    </div>
  );
}
