// The Personal page: setup status, profile, vocabulary, appearance and account.
import { CircleCheckIcon, OctagonXIcon, TriangleExclamationPointIcon } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { LanguagePicker } from "../components/LanguagePicker";
import { toast } from "../components/ui/Toaster";
import type { ReadinessCheck } from "../gen/types";
import { authClient } from "../lib/authClient";
import { commands } from "../lib/commands";
import { THEMES, applyTheme, themeAttribute, DEFAULT_THEME } from "../lib/theme";
import { useAuthStore } from "../stores/authStore";
import { useModelsStore } from "../stores/modelsStore";
import { useSettingsStore } from "../stores/settingsStore";
import { AvatarPicker } from "./AvatarPicker";
import { avatarText, parseAvatar } from "./avatar";
import type { AvatarValue } from "./avatar";
import { Group, PageHeader, Row, useSettingBusy } from "./blocks";
import { speechInUse } from "./models";
import { ZOOM_VALUES, nearestZoom, zoomLabel } from "./zoom";

const CHECK_NAMES: Record<string, string> = {
  microphone: "settings.personal.setup.names.microphone",
  system_audio: "settings.personal.setup.names.system_audio",
  screen_recording: "settings.personal.setup.names.screen_recording",
  transcription_model: "settings.personal.setup.names.transcription_model",
  diarization: "settings.personal.setup.names.diarization",
  vault: "settings.personal.setup.names.vault",
};

function SetupStatus() {
  const { t } = useTranslation();
  const [checks, setChecks] = useState<ReadinessCheck[] | null>(null);
  const settings = useSettingsStore((s) => s.settings);
  const models = useModelsStore((s) => s.models);
  const current = useModelsStore((s) => s.currentModel);
  // The transcription line names what transcribes meetings: the provider, or the local model.
  const inUse = settings ? speechInUse(settings, "meetings", models, current) : null;
  const transcriber = inUse
    ? (inUse.label ?? t(`onboarding.models.${inUse.model}.name`, { defaultValue: inUse.localModel?.name ?? inUse.model }))
    : null;
  const load = useCallback(async () => {
    try {
      const r = await commands.getReadiness();
      if (r.status === "error") throw new Error(String(r.error));
      setChecks(r.data);
    } catch (error) {
      console.error("Failed to read readiness:", error);
      setChecks((old) => old ?? []);
    }
  }, []);
  useEffect(() => void load(), [load]);
  if (checks === null) return null;
  const open = checks.filter((c) => c.state !== "ok");
  const blocked = checks.some((c) => c.state === "blocked");
  const summary =
    open.length === 0
      ? t("settings.personal.setup.allReady")
      : blocked
        ? t("settings.personal.setup.blocked", { count: open.length })
        : t("settings.personal.setup.attention", { count: open.length });
  return (
    <Group title={t("settings.personal.setup.group")}>
      <div className="settings-setup" data-testid="setup-status">
        <div className="settings-setup-head">
          <div>
            <strong>{t("settings.personal.setup.title")}</strong>
            <p>{summary}</p>
          </div>
          <button type="button" onClick={() => void load()}>
            {t("settings.personal.setup.checkAgain")}
          </button>
        </div>
        <ul>
          {checks.map((c) => (
            <li key={c.id} data-state={c.state}>
              <span aria-hidden="true">{c.state === "ok" ? <CircleCheckIcon size={14} /> : c.state === "blocked" ? <OctagonXIcon size={14} /> : <TriangleExclamationPointIcon size={14} />}</span>{" "}
              <span>{CHECK_NAMES[c.id] ? t(CHECK_NAMES[c.id]!) : c.id}</span>
              {c.id === "transcription_model" && c.state === "ok" && transcriber ? (
                <span className="settings-muted" data-testid="setup-transcriber"> · {transcriber}</span>
              ) : null}
              {c.state !== "ok" && c.remedy ? <p className="settings-row-description">{t(c.remedy)}</p> : null}
            </li>
          ))}
        </ul>
      </div>
    </Group>
  );
}

async function uploadAvatar(userId: string, ext: string, blob: Blob): Promise<string | null> {
  const client = authClient();
  if (!client) return null;
  const path = `${userId}/avatar.${ext}`;
  const { error } = await client.storage.from("avatars").upload(path, blob, { upsert: true, contentType: blob.type });
  if (error) throw error;
  const { data } = client.storage.from("avatars").getPublicUrl(path);
  return `${data.publicUrl}?v=${Date.now()}`;
}

function Profile() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.updateSetting);
  const user = useAuthStore((s) => s.user);
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const updateMeta = useAuthStore((s) => s.updateUserMetadata);
  const stored = (settings?.user_name ?? "").trim() !== "" ? settings!.user_name! : (user?.display_name ?? "");
  const [name, setName] = useState(stored);
  useEffect(() => setName(stored), [stored]);
  const avatar = parseAvatar(settings?.user_avatar);
  const avatarBusy = useSettingBusy("user_avatar");

  const saveName = async () => {
    if (name === stored) return;
    await update("user_name", name);
    if (signedIn) await updateMeta({ full_name: name }).catch((e: unknown) => console.error("Failed to update the account name:", e));
  };

  const changeAvatar = async (value: AvatarValue, file?: { ext: string; blob: Blob }) => {
    await update("user_avatar", avatarText(value));
    if (!signedIn || !user) return;
    try {
      if (value.kind === "upload" && file) {
        const url = await uploadAvatar(user.id, file.ext, file.blob);
        if (url) await updateMeta({ avatar_url: url, avatar: avatarText({ kind: "upload", url }) });
      } else await updateMeta({ avatar: avatarText(value) });
    } catch (error) {
      console.error("avatar upload failed", error);
    }
  };

  return (
    <Group title={t("settings.personal.profile.group")}>
      <Row name={t("settings.personal.profile.avatar")}>
        <AvatarPicker value={avatar} name={name} shape="round" disabled={avatarBusy} onChange={(v, f) => void changeAvatar(v, f)} />
      </Row>
      <Row name={t("settings.personal.profile.displayName")} labelFor="settings-display-name">
        <input
          id="settings-display-name"
          className="settings-input"
          placeholder={t("settings.personal.profile.namePlaceholder")}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onBlur={() => void saveName()}
        />
      </Row>
      {signedIn && user ? (
        <Row name={t("settings.personal.profile.email")}>
          <span data-testid="account-email">{user.email ?? ""}</span>
        </Row>
      ) : null}
    </Group>
  );
}

function Vocabulary() {
  const { t } = useTranslation();
  const [terms, setTerms] = useState<string[]>([]);
  const [draft, setDraft] = useState("");
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    void commands.getCustomVocabulary().then(
      (r) => (r.status === "ok" ? setTerms(r.data) : console.error("Failed to read the vocabulary:", r.error)),
      (e) => console.error("Failed to read the vocabulary:", e),
    );
  }, []);
  const save = async (next: string[]) => {
    setSaving(true);
    try {
      const r = await commands.setCustomVocabulary(next);
      if (r.status === "error") throw new Error(String(r.error));
      setTerms(next);
      return true;
    } catch (error) {
      console.error("Failed to save the vocabulary:", error);
      toast.error(t("settings.updateFailed"), { description: error instanceof Error ? error.message : String(error) });
      return false;
    } finally {
      setSaving(false);
    }
  };
  const add = async () => {
    const term = draft.trim();
    if (term === "") return;
    if (terms.some((x) => x.toLowerCase() === term.toLowerCase())) {
      setDraft("");
      return;
    }
    if (await save([...terms, term])) setDraft("");
  };
  return (
    <Group title={t("settings.personal.vocabulary.group")}>
      <Row name={t("settings.personal.vocabulary.title")} description={t("settings.personal.vocabulary.description")} stacked>
        <div className="settings-chips" data-testid="vocabulary">
          {terms.map((term) => (
            <span key={term} className="settings-chip">
              {term}
              <button
                type="button"
                disabled={saving}
                aria-label={t("settings.personal.vocabulary.remove", { term })}
                onClick={() => void save(terms.filter((x) => x !== term))}
              >
                ×
              </button>
            </span>
          ))}
          <input
            className="settings-input"
            disabled={saving}
            placeholder={t("settings.personal.vocabulary.placeholder")}
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void add();
            }}
          />
        </div>
      </Row>
    </Group>
  );
}

function Appearance() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.updateSetting);
  const themeBusy = useSettingBusy("app_theme");
  const zoomBusy = useSettingBusy("ui_zoom");
  const chosenTheme = themeAttribute(settings?.app_theme) ?? DEFAULT_THEME;
  const chosenZoom = nearestZoom(settings?.ui_zoom);

  const chooseTheme = async (id: string) => {
    applyTheme(id);
    await update("app_theme", id);
    applyTheme(useSettingsStore.getState().settings?.app_theme);
  };

  return (
    <Group title={t("settings.personal.appearance.group")}>
      <Row name={t("settings.personal.appearance.theme")} stacked>
        <div className="settings-cards" role="radiogroup" aria-label={t("settings.personal.appearance.theme")}>
          {THEMES.map((theme) => (
            <button
              key={theme.id}
              type="button"
              role="radio"
              aria-checked={theme.id === chosenTheme}
              disabled={themeBusy}
              className="settings-card"
              data-theme-id={theme.id}
              onClick={() => void chooseTheme(theme.id)}
            >
              <span className="theme-preview" style={{ background: theme.background }}>
                <span style={{ background: theme.surface }} />
                <span style={{ background: theme.text }} />
                <span style={{ background: theme.accent }} />
              </span>
              <span className="settings-card-name">
                {theme.name} {theme.id === chosenTheme ? "✓" : ""}
              </span>
              <span className="settings-muted">{theme.mode === "light" ? t("settings.personal.appearance.light") : t("settings.personal.appearance.dark")}</span>
            </button>
          ))}
        </div>
      </Row>
      <Row name={t("settings.personal.appearance.zoom")} description={t("settings.personal.appearance.zoomDescription")} stacked>
        <div className="settings-cards" role="radiogroup" aria-label={t("settings.personal.appearance.zoom")}>
          {ZOOM_VALUES.map((v) => (
            <button
              key={v}
              type="button"
              role="radio"
              aria-checked={v === chosenZoom}
              disabled={zoomBusy}
              className="settings-card"
              onClick={() => void update("ui_zoom", v)}
            >
              <span style={{ fontSize: `${v}em` }}>Aa</span>
              <span className="settings-card-name">{zoomLabel(v)}</span>
            </button>
          ))}
        </div>
      </Row>
      <LanguagePicker value={settings?.app_language ?? null} onChange={(code) => update("app_language", code)} />
    </Group>
  );
}

function Account() {
  const { t } = useTranslation();
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const loading = useAuthStore((s) => s.isLoading);
  const signOut = useAuthStore((s) => s.signOut);
  if (!signedIn) return null;
  return (
    <Group title={t("settings.personal.account.group")}>
      <Row name={t("settings.personal.account.signOut")} description={t("settings.personal.account.signOutDescription")}>
        <button type="button" disabled={loading} onClick={() => void signOut()}>
          {t("settings.personal.account.signOut")}
        </button>
      </Row>
    </Group>
  );
}

export function PersonalPage() {
  const { t } = useTranslation();
  return (
    <div data-testid="personal-page">
      <PageHeader title={t("settings.personal.title")} description={t("settings.personal.description")} />
      <SetupStatus />
      <Profile />
      <Vocabulary />
      <Appearance />
      <Account />
    </div>
  );
}
