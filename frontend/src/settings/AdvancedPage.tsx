// The Advanced page: start-up, window and output behaviour, history, telemetry, the local agent
// runtime and the experimental switches.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { toast } from "../components/ui/Toaster";
import { commands } from "../lib/commands";
import { platform } from "../lib/shell";
import type { HarnessSettings, HarnessStatus, ModelUnloadTimeout } from "../gen/types";
import { useSettingsStore } from "../stores/settingsStore";
import { Group, PageHeader, Row, Select, Switch, ToggleRow, useSettingBusy } from "./blocks";
import type { SelectOption } from "./blocks";
import { AutoSubmitRow, HideFromSharingRow, RetentionRow, pasteMethods } from "./DictationPage";

const UNLOAD = ["never", "immediately", "min2", "min5", "min10", "min15", "hour1"] as const;

// The unload choices; the five-second one only in debug mode.
export function unloadOptions(debugMode: boolean, t: TFunction): SelectOption[] {
  const values: string[] = [...UNLOAD];
  if (debugMode) values.push("sec5");
  return values.map((v) => ({ value: v, label: t(`systemPages.advanced.unload.${v}`) }));
}

export function telemetryOptions(t: TFunction): SelectOption[] {
  return [
    { value: "off", label: t("systemPages.telemetry.off") },
    { value: "errors_only", label: t("systemPages.telemetry.errorsOnly") },
    { value: "full", label: t("systemPages.telemetry.full") },
  ];
}

// The telemetry select, shared with the Debug section.
export function TelemetryRow() {
  const { t } = useTranslation();
  const value = useSettingsStore((s) => s.settings?.telemetry_mode ?? "errors_only");
  const loading = useSettingsStore((s) => s.isLoading);
  const update = useSettingsStore((s) => s.updateSetting);
  const busy = useSettingBusy("telemetry_mode");
  return (
    <Row name={t("systemPages.telemetry.name")} description={t("systemPages.telemetry.description")}>
      <Select label={t("systemPages.telemetry.name")} value={value} options={telemetryOptions(t)} disabled={busy || loading} onChange={(v) => void update("telemetry_mode", v as never)} />
    </Row>
  );
}

function UnloadRow() {
  const { t } = useTranslation();
  const value = useSettingsStore((s) => s.settings?.model_unload_timeout ?? "never");
  const debugMode = useSettingsStore((s) => s.settings?.debug_mode === true);
  const [shown, setShown] = useState<string>(value);
  useEffect(() => setShown(value), [value]);
  // The command first; only a stored choice changes the store's copy.
  const choose = async (v: string) => {
    try {
      await commands.setModelUnloadTimeout(v as ModelUnloadTimeout);
      useSettingsStore.setState((s) => (s.settings ? { settings: { ...s.settings, model_unload_timeout: v as ModelUnloadTimeout } } : {}));
      setShown(v);
    } catch (error) {
      console.error("Failed to set the model unload timeout:", error);
    }
  };
  return (
    <Row name={t("systemPages.advanced.unload.name")} description={t("systemPages.advanced.unload.description")}>
      <Select label={t("systemPages.advanced.unload.name")} value={shown} options={unloadOptions(debugMode, t)} onChange={(v) => void choose(v)} />
    </Row>
  );
}

function KeyboardRow() {
  const { t } = useTranslation();
  const value = useSettingsStore((s) => s.settings?.keyboard_implementation ?? "deskshell");
  const refresh = useSettingsStore((s) => s.refreshSettings);
  const choose = async (v: string) => {
    if (v === value) return;
    const r = await commands.changeKeyboardImplementationSetting(v);
    if (r.status === "error") toast.error(r.error);
    else if ((r.data.reset_bindings ?? []).length > 0) toast.warning(t("systemPages.advanced.keyboard.reset"));
    await refresh();
  };
  return (
    <Row name={t("systemPages.advanced.keyboard.name")} description={t("systemPages.advanced.keyboard.description")}>
      <Select
        label={t("systemPages.advanced.keyboard.name")}
        value={value}
        options={[
          { value: "deskshell", label: t("systemPages.advanced.keyboard.deskshell") },
          { value: "key_listener", label: t("systemPages.advanced.keyboard.keyListener") },
        ]}
        onChange={(v) => void choose(v)}
      />
    </Row>
  );
}

function readinessText(status: HarnessStatus, t: TFunction): string {
  switch (status.readiness) {
    case "ready":
      return t("systemPages.harness.ready");
    case "no_binary":
      return t("systemPages.harness.noBinary");
    case "outdated":
      return t("systemPages.harness.tooOld", { found: status.version ?? "?", min: status.min_version });
    case "not_authenticated":
      return t("systemPages.harness.signedOut");
    case "api_key_shadowing":
      return t("systemPages.harness.apiKeyOverride");
    case "rate_limited":
      return t("systemPages.harness.windowSpent");
    default:
      return String(status.readiness);
  }
}

function credentialText(source: string | null | undefined, t: TFunction): string {
  if (source === "api_key_shadowing") return t("systemPages.harness.credential.apiKey");
  if (source === "subscription") return t("systemPages.harness.credential.subscription");
  return t("systemPages.harness.credential.none");
}

function HarnessBlock() {
  const { t } = useTranslation();
  const harness = useSettingsStore((s) => s.settings?.harness);
  const update = useSettingsStore((s) => s.updateSetting);
  const busy = useSettingBusy("harness");
  const [statuses, setStatuses] = useState<HarnessStatus[] | null>(null);
  const current: Required<HarnessSettings> = {
    enabled: harness?.enabled ?? false,
    backend_id: harness?.backend_id ?? "claude_code",
    enabled_for_chat: harness?.enabled_for_chat ?? false,
    enabled_for_routines: harness?.enabled_for_routines ?? false,
    enabled_for_summaries: harness?.enabled_for_summaries ?? false,
    model: harness?.model ?? "",
    max_runs_per_window: harness?.max_runs_per_window ?? 20,
  };
  const [model, setModel] = useState(current.model);
  const [runs, setRuns] = useState(String(current.max_runs_per_window));
  useEffect(() => setModel(current.model), [current.model]);
  useEffect(() => setRuns(String(current.max_runs_per_window)), [current.max_runs_per_window]);
  const write = (change: Partial<HarnessSettings>) => void update("harness", { ...current, ...change });

  const recheck = async () => {
    const r = await commands.harnessStatus().catch(() => null);
    setStatuses(r && r.status === "ok" ? r.data : []);
  };
  useEffect(() => {
    void recheck();
  }, []);
  const status = statuses?.find((s) => s.backend_id === current.backend_id);

  return (
    <Group title={t("systemPages.harness.group")}>
      <Row name={t("systemPages.harness.name")} description={t("systemPages.harness.description")}>
        <Switch checked={current.enabled} disabled={busy} label={t("systemPages.harness.name")} onChange={(v) => write({ enabled: v })} />
      </Row>
      {current.enabled ? (
        <>
          <div className="settings-row" data-testid="harness-status">
            <div className="settings-row-text">
              <span className="settings-row-name">
                {status?.binary ?? "claude"}
                {status?.version ? ` v${status.version}` : ""}
              </span>
              <p className="settings-row-description">
                {status?.path ? `${status.path} · ` : ""}
                {credentialText(status?.credential_source, t)}
              </p>
              <p className="settings-row-description">{status ? readinessText(status, t) : "…"}</p>
            </div>
            <div className="settings-row-control">
              <button type="button" className="settings-button" onClick={() => void recheck()}>
                {t("systemPages.harness.recheck")}
              </button>
            </div>
          </div>
          <Row name={t("systemPages.harness.chat.name")} description={t("systemPages.harness.chat.description")}>
            <Switch checked={current.enabled_for_chat} disabled={busy} label={t("systemPages.harness.chat.name")} onChange={(v) => write({ enabled_for_chat: v })} />
          </Row>
          <Row name={t("systemPages.harness.routines.name")} description={t("systemPages.harness.routines.description")}>
            <Switch checked={current.enabled_for_routines} disabled={busy} label={t("systemPages.harness.routines.name")} onChange={(v) => write({ enabled_for_routines: v })} />
          </Row>
          <Row name={t("systemPages.harness.summaries.name")} description={t("systemPages.harness.summaries.description")}>
            <Switch checked={current.enabled_for_summaries} disabled={busy} label={t("systemPages.harness.summaries.name")} onChange={(v) => write({ enabled_for_summaries: v })} />
          </Row>
          <Row name={t("systemPages.harness.model.name")} description={t("systemPages.harness.model.description")}>
            <input
              className="settings-input"
              aria-label={t("systemPages.harness.model.name")}
              placeholder={t("systemPages.harness.model.placeholder")}
              value={model}
              disabled={busy}
              onChange={(e) => setModel(e.target.value)}
              onBlur={() => model !== current.model && write({ model })}
            />
          </Row>
          <Row name={t("systemPages.harness.runs.name")} description={t("systemPages.harness.runs.description")}>
            <input
              className="settings-input"
              type="number"
              min={1}
              aria-label={t("systemPages.harness.runs.name")}
              value={runs}
              disabled={busy}
              onChange={(e) => setRuns(e.target.value)}
              onBlur={() => {
                const n = Number.parseInt(runs, 10);
                write({ max_runs_per_window: Number.isFinite(n) && n >= 1 ? n : 1 });
              }}
            />
          </Row>
          <p className="settings-muted">{t("systemPages.harness.dataPath")}</p>
        </>
      ) : null}
    </Group>
  );
}

function HistoryLimitRow() {
  const { t } = useTranslation();
  const value = useSettingsStore((s) => s.settings?.history_limit ?? 5);
  const update = useSettingsStore((s) => s.updateSetting);
  const busy = useSettingBusy("history_limit");
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  // Stored once the number is all typed: with "Keep latest" on, each stored limit deletes the
  // dictations beyond it at once, so the "1" of a "10" typed digit by digit would delete all
  // but one. What is not a whole number from 0 goes back to the stored limit.
  const commit = () => {
    const n = Number(text);
    if (text.trim() === "" || !Number.isInteger(n) || n < 0) {
      setText(String(value));
      return;
    }
    const limit = Math.min(n, 1000);
    setText(String(limit));
    if (limit !== value) void update("history_limit", limit);
  };
  return (
    <Row name={t("systemPages.advanced.historyLimit.name")} description={t("systemPages.advanced.historyLimit.description")}>
      <input
        className="settings-input"
        type="number"
        min={0}
        max={1000}
        aria-label={t("systemPages.advanced.historyLimit.name")}
        value={text}
        disabled={busy}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
        }}
        onBlur={commit}
      />
      <span className="settings-muted">{t("systemPages.advanced.historyLimit.unit")}</span>
    </Row>
  );
}

export function AdvancedPage() {
  const { t } = useTranslation();
  const os = platform();
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.updateSetting);
  const overlayBusy = useSettingBusy("overlay_position");
  const pasteBusy = useSettingBusy("paste_method");
  const clipboardBusy = useSettingBusy("clipboard_handling");
  const mediaBusy = useSettingBusy("media_retention_days");
  const media = settings?.media_retention_days;

  return (
    <div data-testid="advanced-page">
      <PageHeader title={t("systemPages.advanced.title")} description={t("systemPages.advanced.description")} />
      <Group title={t("systemPages.advanced.app")}>
        <ToggleRow settingKey="start_hidden" name={t("systemPages.advanced.startHidden.name")} description={t("systemPages.advanced.startHidden.description")} />
        <ToggleRow settingKey="autostart_enabled" name={t("systemPages.advanced.autostart.name")} description={t("systemPages.advanced.autostart.description")} />
        <ToggleRow settingKey="show_tray_icon" fallback name={t("systemPages.advanced.tray.name")} description={t("systemPages.advanced.tray.description")} />
        <Row name={t("systemPages.advanced.overlay.name")} description={t("systemPages.advanced.overlay.description")}>
          <Select
            label={t("systemPages.advanced.overlay.name")}
            value={settings?.overlay_position ?? "bottom"}
            disabled={overlayBusy}
            options={[
              { value: "none", label: t("systemPages.advanced.overlay.none") },
              { value: "bottom", label: t("systemPages.advanced.overlay.bottom") },
              { value: "top", label: t("systemPages.advanced.overlay.top") },
            ]}
            onChange={(v) => void update("overlay_position", v as never)}
          />
        </Row>
        <HideFromSharingRow />
        <UnloadRow />
        <ToggleRow settingKey="experimental_enabled" name={t("systemPages.advanced.experimental.name")} description={t("systemPages.advanced.experimental.description")} />
      </Group>
      <Group title={t("systemPages.advanced.output")}>
        <Row name={t("settings.dictation.paste.name")} description={t("settings.dictation.paste.description")}>
          <Select label={t("settings.dictation.paste.name")} value={settings?.paste_method ?? "ctrl_v"} options={pasteMethods(os, t)} disabled={pasteBusy} onChange={(v) => void update("paste_method", v as never)} />
        </Row>
        <Row name={t("systemPages.advanced.clipboard.name")} description={t("systemPages.advanced.clipboard.description")}>
          <Select
            label={t("systemPages.advanced.clipboard.name")}
            value={settings?.clipboard_handling ?? "dont_modify"}
            disabled={clipboardBusy}
            options={[
              { value: "dont_modify", label: t("systemPages.advanced.clipboard.dontModify") },
              { value: "copy_to_clipboard", label: t("systemPages.advanced.clipboard.copy") },
            ]}
            onChange={(v) => void update("clipboard_handling", v as never)}
          />
        </Row>
        <AutoSubmitRow />
      </Group>
      <Group title={t("systemPages.advanced.transcription")}>
        <ToggleRow settingKey="append_trailing_space" name={t("settings.dictation.trailingSpace.name")} description={t("settings.dictation.trailingSpace.description")} />
      </Group>
      <Group title={t("systemPages.advanced.history")}>
        <HistoryLimitRow />
        <RetentionRow />
        <Row name={t("systemPages.advanced.media.name")} description={t("systemPages.advanced.media.description")}>
          <Select
            label={t("systemPages.advanced.media.name")}
            placeholder={t("systemPages.advanced.media.placeholder")}
            value={media === null || media === undefined ? "off" : String(media)}
            disabled={mediaBusy}
            options={[
              { value: "off", label: t("systemPages.advanced.media.off") },
              { value: "30", label: t("systemPages.advanced.media.days30") },
              { value: "60", label: t("systemPages.advanced.media.days60") },
              { value: "90", label: t("systemPages.advanced.media.days90") },
            ]}
            onChange={(v) => void update("media_retention_days", (v === "off" ? null : Number(v)) as never)}
          />
        </Row>
      </Group>
      <Group title={t("systemPages.advanced.privacy")}>
        <TelemetryRow />
      </Group>
      <HarnessBlock />
      {settings?.experimental_enabled ? (
        <Group title={t("systemPages.advanced.experimentalGroup")}>
          <KeyboardRow />
        </Group>
      ) : null}
    </div>
  );
}
