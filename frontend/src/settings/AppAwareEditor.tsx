// The app-aware routing editor: per surface a clean-up template and a theme, and surface
// overrides for applications and browser domains. Every change saves the whole record; the
// editor keeps the previous record when the save fails.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { DictationRoutingSettings, ProcessingTemplate, RunningApp } from "../gen/types";
import { commands } from "../lib/commands";
import { Select, Switch } from "./blocks";
import type { SelectOption } from "./blocks";

export const SURFACES = ["chat", "email", "docs", "notes", "code", "default"] as const;
const NONE = "None";

type MapKey = "surface_routes" | "surface_themes" | "app_surface_overrides" | "domain_surface_overrides" | "app_themes";

// The record with one map entry set, or removed when the value is "None" (or empty).
export function withEntry(record: DictationRoutingSettings, map: MapKey, key: string, value: string | null): DictationRoutingSettings {
  const next = { ...record[map] };
  if (value === null || value === "" || value === NONE) delete next[key];
  else next[key] = value;
  return { ...record, [map]: next };
}


export function AppAwareEditor() {
  const { t } = useTranslation();
  const [routing, setRouting] = useState<DictationRoutingSettings | null>(null);
  const [templates, setTemplates] = useState<ProcessingTemplate[]>([]);
  const [themes, setThemes] = useState<ProcessingTemplate[]>([]);
  const [apps, setApps] = useState<RunningApp[]>([]);
  const [loadFailed, setLoadFailed] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [appDraft, setAppDraft] = useState("");
  const [domainDraft, setDomainDraft] = useState("");

  useEffect(() => {
    const unwrap = <T,>(r: { status: "ok"; data: T } | { status: "error"; error: unknown }) => {
      if (r.status === "error") throw new Error(String(r.error));
      return r.data;
    };
    void Promise.all([
      commands.getDictationRouting(),
      commands.listProcessingTemplates("dictation").then(unwrap),
      commands.listProcessingTemplates(null).then(unwrap),
      commands.getRunningApps().catch(() => [] as RunningApp[]),
    ]).then(
      ([r, dictation, all, running]) => {
        setRouting(r);
        setTemplates(dictation.filter((x) => x.output_type === "freeform" || x.output_type === "transcript"));
        setThemes(all.filter((x) => x.session_kinds.split(",").map((k) => k.trim()).includes("dictation_theme")));
        setApps(running);
      },
      (e) => {
        console.error("Failed to load app-aware dictation settings:", e);
        setLoadFailed(true);
      },
    );
  }, []);

  if (loadFailed) return <p className="settings-error">{t("settings.dictation.appAware.loadFailed")}</p>;
  if (!routing) return null;

  const save = async (next: DictationRoutingSettings) => {
    setSaving(true);
    setError(null);
    try {
      const r = await commands.updateDictationRouting(next);
      if (r.status === "error") throw new Error(String(r.error || ""));
      setRouting(next);
    } catch (e) {
      const text = e instanceof Error && e.message ? e.message : t("settings.dictation.appAware.saveFailed");
      setError(text);
    } finally {
      setSaving(false);
    }
  };

  const off = !routing.enabled || saving;
  const none: SelectOption = { value: NONE, label: t("settings.dictation.appAware.none") };
  const templateOptions = [none, ...templates.map((x) => ({ value: x.id, label: x.name, detail: x.description || undefined }))];
  const themeOptions = [none, ...themes.map((x) => ({ value: x.id, label: x.name }))];
  const surfaceOptions = SURFACES.map((s) => ({ value: s, label: t(`settings.dictation.surfaces.${s}`) }));
  const surfaceLabel = (s: string) => t(`settings.dictation.surfaces.${s}`);

  const appNames = new Map(apps.map((a) => [a.bundle_id, a.name]));
  // A theme entry belongs to a domain row when that domain has an override, else to an app row.
  const isDomain = (k: string) => Object.prototype.hasOwnProperty.call(routing.domain_surface_overrides, k);
  const appRows = [
    ...new Set([...Object.keys(routing.app_surface_overrides), ...Object.keys(routing.app_themes).filter((k) => !isDomain(k))]),
  ].sort();
  const domainRows = Object.keys(routing.domain_surface_overrides).sort();

  const removeOverride = (map: "app_surface_overrides" | "domain_surface_overrides", key: string) =>
    void save(withEntry(withEntry(routing, map, key, null), "app_themes", key, null));

  const addApp = () => {
    const id = appDraft.trim();
    if (id === "") return;
    setAppDraft("");
    void save(withEntry(routing, "app_surface_overrides", id, "default"));
  };
  const addDomain = () => {
    const domain = domainDraft.trim().toLowerCase();
    if (domain === "") return;
    setDomainDraft("");
    void save(withEntry(routing, "domain_surface_overrides", domain, "default"));
  };

  const overrideRow = (key: string, map: "app_surface_overrides" | "domain_surface_overrides", label: string) => (
    <div key={key} className="settings-row" data-testid={`override-${key}`}>
      <div className="settings-row-text">
        <span className="settings-row-name">{label}</span>
        <p className="settings-row-description">{key}</p>
      </div>
      <div className="settings-row-control">
        <Select
          label={t("settings.dictation.appAware.chooseSurface")}
          placeholder={t("settings.dictation.appAware.chooseSurface")}
          value={routing[map][key] ?? ""}
          options={surfaceOptions}
          disabled={off}
          onChange={(v) => void save(withEntry(routing, map, key, v))}
        />
        <Select
          label={t("settings.dictation.appAware.chooseTheme")}
          placeholder={t("settings.dictation.appAware.chooseTheme")}
          value={routing.app_themes[key] ?? NONE}
          options={themeOptions}
          disabled={off}
          onChange={(v) => void save(withEntry(routing, "app_themes", key, v))}
        />
        <button type="button" disabled={off} aria-label={t("settings.dictation.appAware.remove", { name: label })} onClick={() => removeOverride(map, key)}>
          ×
        </button>
      </div>
    </div>
  );

  const unlisted = apps.filter((a) => !appRows.includes(a.bundle_id));
  return (
    <div className="app-aware" data-testid="app-aware">
      <div className="settings-row">
        <div className="settings-row-text">
          <span className="settings-row-name">{t("settings.dictation.appAware.title")}</span>
          <p className="settings-row-description">{t("settings.dictation.appAware.description")}</p>
        </div>
        <div className="settings-row-control">
          <Switch
            checked={routing.enabled}
            disabled={saving}
            label={t("settings.dictation.appAware.enable")}
            onChange={(v) => void save({ ...routing, enabled: v })}
          />
        </div>
      </div>
      {error ? (
        <p className="settings-error" role="alert">
          {error}
        </p>
      ) : null}
      <h3>{t("settings.dictation.appAware.surfaces")}</h3>
      {SURFACES.map((s) => (
        <div key={s} className="settings-row" data-testid={`surface-${s}`}>
          <span className="settings-row-name">{surfaceLabel(s)}</span>
          <div className="settings-row-control">
            <Select
              label={`${surfaceLabel(s)}: ${t("settings.dictation.appAware.chooseTemplate")}`}
              placeholder={t("settings.dictation.appAware.chooseTemplate")}
              value={routing.surface_routes[s] ?? NONE}
              options={templateOptions}
              disabled={off}
              onChange={(v) => void save(withEntry(routing, "surface_routes", s, v))}
            />
            <Select
              label={`${surfaceLabel(s)}: ${t("settings.dictation.appAware.chooseTheme")}`}
              placeholder={t("settings.dictation.appAware.chooseTheme")}
              value={routing.surface_themes[s] ?? NONE}
              options={themeOptions}
              disabled={off}
              onChange={(v) => void save(withEntry(routing, "surface_themes", s, v))}
            />
          </div>
        </div>
      ))}
      <h3>{t("settings.dictation.appAware.appOverrides")}</h3>
      {appRows.length === 0 ? <p className="settings-muted">{t("settings.dictation.appAware.noApps")}</p> : null}
      {appRows.map((k) => overrideRow(k, "app_surface_overrides", appNames.get(k) ?? k))}
      <div className="settings-row">
        <input
          className="settings-input"
          list="app-aware-running"
          aria-label={t("settings.dictation.appAware.appPlaceholder")}
          placeholder={t("settings.dictation.appAware.appPlaceholder")}
          value={appDraft}
          disabled={off}
          onChange={(e) => setAppDraft(e.target.value)}
        />
        <datalist id="app-aware-running">
          {unlisted.map((a) => (
            <option key={a.bundle_id} value={a.bundle_id} label={a.name} />
          ))}
        </datalist>
        <button type="button" disabled={off} onClick={addApp}>
          {t("settings.dictation.appAware.addApp")}
        </button>
      </div>
      <h3>{t("settings.dictation.appAware.domainOverrides")}</h3>
      {domainRows.length === 0 ? <p className="settings-muted">{t("settings.dictation.appAware.noDomains")}</p> : null}
      {domainRows.map((k) => overrideRow(k, "domain_surface_overrides", k))}
      <div className="settings-row">
        <input
          className="settings-input"
          aria-label={t("settings.dictation.appAware.addDomain")}
          placeholder="mail.example.com"
          value={domainDraft}
          disabled={off}
          onChange={(e) => setDomainDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") addDomain();
          }}
        />
        <button type="button" disabled={off} onClick={addDomain}>
          {t("settings.dictation.appAware.addDomain")}
        </button>
      </div>
    </div>
  );
}
