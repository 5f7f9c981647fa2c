// The Intelligence tab of the Models page: which language model post-processes meetings and
// dictation, from the product's cloud, a local server (Ollama, LM Studio, any OpenAI-compatible
// server) or the user's own OpenRouter key.
import { ExternalLinkIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../lib/commands";
import { listen } from "../lib/events";
import { platform } from "../lib/shell";
import { plugins } from "../lib/plugins";
import { LOCAL_MODELS, localSizeText, ollamaBaseUrl, ollamaDownloadPage } from "../local-ai/localModels";
import { useSettingsStore } from "../stores/settingsStore";
import {
  BYOK_PROVIDER, CLOUD_PROVIDER, familyInfo, familyOf, intelligenceProvider, languageInUse, languageMode, languageModelFor, modelOptions,
  ollamaBadge, ollamaTag, otherInstalled, recommendedFor, shownModel,
} from "./models";
import type { Family, Mode, Role } from "./models";
import { CLOUD_LANGUAGE_MODELS } from "./modelCatalogue";
import { Explainer, InUseBar, KeyField, ModelCombobox, RoleModeTabs, Tabs } from "./modelsWidgets";
import { linkNotOpened } from "../components/openLink";

const LOCAL_PROVIDERS = new Set(["ollama", "lmstudio", "custom"]);

// Providers whose model list was fetched during this visit of the tab: each is asked at most once
// (a changed key or address asks again).
const fetched = new Set<string>();

type Settings = NonNullable<ReturnType<typeof useSettingsStore.getState>["settings"]>;

// Whether a provider's model list may be asked for: it has a list endpoint and needs no key or
// has one.
function canList(s: Settings | null, provider: string): boolean {
  const entry = s?.post_process_providers?.find((p) => p.id === provider);
  if (!entry?.models_endpoint) return false;
  return !entry.requires_api_key || !!s?.post_process_api_keys?.[provider]?.trim();
}

function listModels(provider: string, force = false): void {
  if (!force && fetched.has(provider)) return;
  if (!canList(useSettingsStore.getState().settings, provider)) return;
  fetched.add(provider);
  void useSettingsStore.getState().fetchPostProcessModels(provider);
}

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
  if (entry?.models_endpoint && (keyed || LOCAL_PROVIDERS.has(provider) || provider === CLOUD_PROVIDER)) listModels(provider);
}

function FamilyText({ family }: { family: Family }) {
  const { t } = useTranslation();
  const k = `settings.models.library.language.cards.${family}`;
  return (
    <div className="settings-model-family" data-testid={`family-${family}`}>
      <div className="settings-model-name">{t(`${k}.title`)}</div>
      <div className="settings-muted">{t(`${k}.provider`)}</div>
      <p className="settings-muted">{t(`${k}.description`)}</p>
    </div>
  );
}

function IntelligenceCloudList({ role }: { role: Role }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const provider = settings ? intelligenceProvider(settings, role) : "";
  const current = provider === CLOUD_PROVIDER && settings ? languageModelFor(settings, role, CLOUD_PROVIDER) : null;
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
              <div className="settings-muted">{t("settings.models.managed")}</div>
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

type OllamaState = "checking" | "missing" | "stopped" | "running";

function OllamaPanel({ role }: { role: Role }) {
  const { t, i18n } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const listed = useSettingsStore((s) => s.postProcessModelOptions.ollama);
  const base = ollamaBaseUrl(settings);
  const [state, setState] = useState<OllamaState>("checking");
  const [installed, setInstalled] = useState<Set<string>>(new Set());
  const [pulling, setPulling] = useState<{ tag: string; percent: number | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [recheck, setRecheck] = useState(0);
  const [memoryGb, setMemoryGb] = useState<number | null>(null);
  const [other, setOther] = useState("");
  const provider = settings ? intelligenceProvider(settings, role) : "";
  const activeTag = provider === "ollama" && settings ? languageModelFor(settings, role, "ollama") : null;

  useEffect(() => {
    let live = true;
    void commands.getSystemMemory().then(
      (r) => {
        if (live && r.status === "ok") setMemoryGb(r.data.total_gb);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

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
        for (const m of LOCAL_MODELS) {
          const one = await commands.checkOllamaStatus(base, m.tag);
          if (one.status === "ok" && one.data.model_available) have.add(m.tag);
        }
        if (live) setInstalled(have);
        listModels("ollama", recheck > 0);
      } else timer = setTimeout(() => void check(), 5000);
    };
    void check();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [base, recheck]);

  const pull = async (raw: string) => {
    const tag = raw.trim();
    if (pulling || !tag) return;
    setError(null);
    setPulling({ tag, percent: null });
    const stop = await listen("ollama-pull-progress", (e) => {
      const p = e.payload;
      if (p.total && p.total > 0) setPulling({ tag, percent: Math.round(((p.completed ?? 0) / p.total) * 100) });
      if (p.status === "success") listModels("ollama", true);
    });
    try {
      const r = await commands.pullOllamaModel(base, tag);
      if (r.status === "error") throw r.error;
      setInstalled((s) => new Set([...s, tag]));
      listModels("ollama", true);
      setOther("");
      await activateLanguageModel(role, "ollama", tag);
    } catch (e) {
      setError(String(e));
    } finally {
      stop();
      setPulling(null);
    }
  };
  const use = (tag: string) => void activateLanguageModel(role, "ollama", tag).catch((e: unknown) => console.error("Failed to use the model:", e));
  const installedTags = new Set([...installed, ...(listed ?? []).map(ollamaTag)]);
  const others = otherInstalled(listed ?? [], LOCAL_MODELS.map((m) => m.tag));
  const openDownload = () =>
    void plugins.openerOpenUrl({ url: ollamaDownloadPage(platform()) }).catch((e: unknown) => linkNotOpened(ollamaDownloadPage(platform()), e));
  const actionFor = (tag: string) =>
    activeTag === tag ? (
      <span className="settings-badge">{t("settings.models.active")}</span>
    ) : (
      <button type="button" onClick={() => use(tag)}>
        {t("settings.models.ollama.use")}
      </button>
    );

  return (
    <div data-testid="ollama-panel" data-state={state}>
      {state === "missing" ? (
        <p className="settings-muted">
          {t("settings.models.ollama.notDetected")} ·{" "}
          <button type="button" className="settings-link" onClick={openDownload}>
            {t("settings.models.ollama.install")} <ExternalLinkIcon size={13} aria-hidden="true" />
          </button>
        </p>
      ) : state === "stopped" ? (
        <p className="settings-muted">
          {t("settings.models.ollama.notRunning")} ·{" "}
          <button type="button" onClick={() => setRecheck((n) => n + 1)}>{t("settings.models.ollama.recheck")}</button>
        </p>
      ) : null}
      {error ? <p className="settings-model-caution">{t("settings.models.ollama.downloadFailed")}{error}</p> : null}
      {others.map((tag) => (
        <div key={tag} className="settings-model-card" data-testid={`ollama-card-${tag}`} data-state="installed" data-active={activeTag === tag}>
          <div className="settings-model-body">
            <div className="settings-model-name">{tag}</div>
            <div className="settings-muted">{t("settings.models.ollama.installedLine")}</div>
          </div>
          <div className="settings-model-actions">{actionFor(tag)}</div>
        </div>
      ))}
      {LOCAL_MODELS.map((m) => {
        const have = installedTags.has(ollamaTag(m.tag));
        const badge = ollamaBadge(m.tag, memoryGb);
        return (
          <div key={m.tag} className="settings-model-card" data-testid={`ollama-card-${m.tag}`} data-state={have ? "installed" : "available"} data-active={activeTag === m.tag}>
            <div className="settings-model-body">
              <div className="settings-model-name">
                {m.label}
                {badge ? <span className="settings-badge" data-testid={`ollama-recommended-${m.tag}`}>{t("settings.models.ollama.recommended", { memory: badge })}</span> : null}
                {m.toolCapable ? <span className="settings-badge">{t("settings.models.ollama.tools")}</span> : null}
              </div>
              <div className="settings-muted">{t("settings.models.ollama.onDevice")} · {localSizeText(m, i18n.language)} · {m.memoryHint}</div>
            </div>
            <div className="settings-model-actions">
              {pulling?.tag === m.tag ? (
                <>
                  <span className="settings-spinner" aria-hidden="true" />
                  <span data-testid={`ollama-progress-${m.tag}`}>{pulling.percent === null ? "…" : `${pulling.percent}%`}</span>
                </>
              ) : have ? (
                actionFor(m.tag)
              ) : (
                <button type="button" disabled={!!pulling || state !== "running"} onClick={() => void pull(m.tag)}>
                  {t("settings.models.ollama.download", { size: localSizeText(m, i18n.language) })}
                </button>
              )}
            </div>
          </div>
        );
      })}
      <div className="settings-model-card" data-testid="ollama-other">
        <div className="settings-model-body">
          <div className="settings-model-name">{t("settings.models.ollama.other")}</div>
          <input
            value={other}
            aria-label={t("settings.models.ollama.other")}
            placeholder={t("settings.models.ollama.otherPlaceholder")}
            disabled={!!pulling || state !== "running"}
            onChange={(e) => setOther(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void pull(other);
            }}
          />
          {pulling && !LOCAL_MODELS.some((m) => m.tag === pulling.tag) ? (
            <span data-testid="ollama-progress-other">
              <span className="settings-spinner" aria-hidden="true" /> {pulling.percent === null ? "…" : `${pulling.percent}%`}
            </span>
          ) : null}
        </div>
        <div className="settings-model-actions">
          <button type="button" disabled={!!pulling || state !== "running" || !other.trim()} onClick={() => void pull(other)}>
            {t("settings.models.download")}
          </button>
        </div>
      </div>
    </div>
  );
}

// LM Studio or any OpenAI-compatible server: its address, a model from its list, and the action.
function ServerCard({ role, provider }: { role: Role; provider: "lmstudio" | "custom" }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const listed = useSettingsStore((s) => s.postProcessModelOptions[provider]);
  const entry = settings?.post_process_providers?.find((p) => p.id === provider);
  const stored = settings?.post_process_models?.[provider] ?? "";
  const [url, setUrl] = useState(entry?.base_url ?? "");
  const saved = useRef(entry?.base_url ?? "");
  useEffect(() => {
    setUrl(entry?.base_url ?? "");
    saved.current = entry?.base_url ?? "";
  }, [entry?.base_url]);
  useEffect(() => listModels(provider), [provider]);
  const active = !!settings && intelligenceProvider(settings, role) === provider && languageModelFor(settings, role, provider) === stored && stored !== "";
  const roleName = t(`settings.models.roles.${role}`);
  const saveUrl = async () => {
    const next = url.trim();
    if (next === saved.current.trim()) return;
    saved.current = next;
    fetched.delete(provider);
    await useSettingsStore.getState().updatePostProcessBaseUrl(provider, next);
    // A refused address (said by the store) leaves the stored one, which the field shows again.
    const kept = useSettingsStore.getState().settings?.post_process_providers?.find((p) => p.id === provider)?.base_url ?? "";
    if (kept.trim() !== next) {
      saved.current = kept;
      setUrl(kept);
    }
  };
  return (
    <div className="settings-model-card" data-testid={`server-card-${provider}`} data-state={active ? "active" : "available"}>
      <div className="settings-model-body">
        <FamilyText family={provider} />
        <div className="settings-model-field">
          <label>
            {t("settings.models.server.baseUrl")}{" "}
            <input value={url} spellCheck={false} onChange={(e) => setUrl(e.target.value)} onBlur={() => void saveUrl()} />
          </label>
        </div>
        <ModelCombobox
          label={t("settings.models.combobox.label")}
          value={stored}
          options={modelOptions(listed ?? [], [stored]).map((value) => ({ value }))}
          onChange={(v) => void useSettingsStore.getState().updatePostProcessModel(provider, v.trim())}
          action={
            <button type="button" onClick={() => listModels(provider, true)}>
              {t("settings.models.server.refresh")}
            </button>
          }
        />
        <button type="button" disabled={!stored || active} onClick={() => void activateLanguageModel(role, provider, stored).catch((e: unknown) => console.error("Failed to use the model:", e))}>
          {t(active ? "settings.models.activeFor" : "settings.models.use", { role: roleName })}
        </button>
        <p className="settings-muted">{t(`settings.models.server.hint.${provider}`)}</p>
      </div>
    </div>
  );
}

function LocalPanel({ role }: { role: Role }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const current = settings ? intelligenceProvider(settings, role) : "";
  const [chosen, setChosen] = useState<"ollama" | "lmstudio" | "custom" | null>(null);
  const tab = chosen ?? (LOCAL_PROVIDERS.has(current) ? (current as "ollama" | "lmstudio" | "custom") : "ollama");
  return (
    <div data-testid="local-language-models">
      <Tabs
        label={t("settings.models.localTabs")}
        value={tab}
        onChange={setChosen}
        options={[["ollama", t("settings.models.library.language.cards.ollama.title")], ["lmstudio", t("settings.models.library.language.cards.lmstudio.title")], ["custom", t("settings.models.library.language.cards.custom.title")]]}
      />
      {tab === "ollama" ? <OllamaPanel role={role} /> : <ServerCard key={tab} role={role} provider={tab} />}
    </div>
  );
}

// The own-key card: OpenRouter with its key, a model and the action for the role.
function OpenRouterCard({ role, held, onHold }: { role: Role; held: string | null; onHold(model: string | null): void }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const listed = useSettingsStore((s) => s.postProcessModelOptions[BYOK_PROVIDER]);
  const [open, setOpen] = useState(false);
  const keySet = !!settings?.post_process_api_keys?.[BYOK_PROVIDER]?.trim();
  const provider = settings ? intelligenceProvider(settings, role) : "";
  const stored = settings ? languageModelFor(settings, role, BYOK_PROVIDER) : "";
  const family = familyOf(BYOK_PROVIDER, held ?? stored) ?? "deepseek";
  const shown = held ?? shownModel(family, BYOK_PROVIDER, stored);
  // Without a stored key the provider cannot answer, even when it is the role's.
  const status = !keySet ? "needsKey" : provider === BYOK_PROVIDER ? "active" : "inactive";
  const roleName = t(`settings.models.roles.${role}`);
  const use = provider !== BYOK_PROVIDER || (held !== null && held !== stored);
  useEffect(() => {
    if (open) listModels(BYOK_PROVIDER);
  }, [open, keySet]);
  const saveKey = async (key: string) => {
    fetched.delete(BYOK_PROVIDER);
    await useSettingsStore.getState().updatePostProcessApiKey(BYOK_PROVIDER, key);
  };
  const pick = (model: string) => {
    if (role === "dictation") void useSettingsStore.getState().updatePostProcessModel(BYOK_PROVIDER, model);
    else onHold(model);
  };
  const activate = async () => {
    try {
      await activateLanguageModel(role, BYOK_PROVIDER, held ?? shown);
      onHold(null);
    } catch (error) {
      console.error("Failed to use the model:", error);
    }
  };
  return (
    <div className="settings-model-card" data-testid="byok-card-openrouter" data-state={status === "active" ? "active" : keySet ? "keyed" : "needsKey"}>
      <div className="settings-model-body">
        <div className="settings-model-name">
          <button type="button" className="settings-model-open" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
            OpenRouter
          </button>
          {keySet ? <span className="settings-badge">{t("settings.models.keySet")}</span> : null}
        </div>
        <div className="settings-muted">{t("settings.models.openRouterKey")}</div>
        {open ? (
          <div className="settings-model-options">
            <KeyField keySet={keySet} onSave={saveKey} />
            <ModelCombobox
              label={t("settings.models.combobox.label")}
              value={shown}
              options={modelOptions(recommendedFor(familyInfo(family), BYOK_PROVIDER), listed ?? [], [stored, shown]).map((value) => ({ value }))}
              onChange={pick}
            />
            <FamilyText family={family} />
            <button type="button" disabled={!use} onClick={() => void activate()}>
              {t(use ? "settings.models.use" : "settings.models.activeFor", { role: roleName })}
            </button>
          </div>
        ) : null}
      </div>
      <div className="settings-model-actions" data-testid="byok-status-openrouter">{t(`settings.models.status.${status}`)}</div>
    </div>
  );
}

function LanguageInUse({ role, onRole }: { role: Role; onRole(r: Role): void }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const entries = (["meetings", "dictation"] as const).map((r) => {
    const inUse = settings ? languageInUse(settings, r) : null;
    return { role: r, title: t(`settings.models.activeBar.intelligence.${r}`), inUse, model: inUse?.model ?? "" };
  });
  return <InUseBar entries={entries} role={role} onRole={onRole} />;
}

export function IntelligenceTab() {
  const settings = useSettingsStore((s) => s.settings);
  const [role, setRole] = useState<Role>("meetings");
  const [chosen, setChosen] = useState<Mode | null>(null);
  const [held, setHeld] = useState<string | null>(null);
  // A new visit of the tab may ask each provider for its list again; cleared before the cards
  // below mount and ask.
  useState(() => fetched.clear());
  const mode = chosen ?? (settings ? languageMode(settings.post_process_providers, intelligenceProvider(settings, role)) : null) ?? "cloud";
  const chooseRole = (r: Role) => {
    setRole(r);
    setChosen(null);
    setHeld(null);
  };
  return (
    <div data-testid="intelligence-tab">
      <Explainer kind="intelligence" />
      <LanguageInUse role={role} onRole={chooseRole} />
      <RoleModeTabs role={role} onRole={chooseRole} mode={mode} onMode={setChosen} />
      {mode === "cloud" ? (
        <IntelligenceCloudList role={role} />
      ) : mode === "local" ? (
        <LocalPanel key={role} role={role} />
      ) : (
        <OpenRouterCard key={role} role={role} held={held} onHold={setHeld} />
      )}
    </div>
  );
}
