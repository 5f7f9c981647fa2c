// The About page (also the main window's "about" section): language, version, data folders and
// acknowledgements with the licences view; and the Debug section offered while debug mode is on.
import { PlayIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../lib/commands";
import { platform } from "../lib/shell";
import { plugins } from "../lib/plugins";
import { changeLanguage } from "../i18n";
import { DEFAULT_LANGUAGE, LANGUAGE_METADATA, resolveLanguage } from "../i18n/languages";
import { numberText } from "../i18n/numbers";
import { useSettingsStore } from "../stores/settingsStore";
import { Group, PageHeader, ResetButton, Row, Select, SliderRow, ToggleRow, useSettingBusy } from "./blocks";
import { TelemetryRow } from "./AdvancedPage";
import { ShortcutRow } from "./ShortcutRow";

type Envelope<T> = { status: "ok"; data: T } | { status: "error"; error: string };

function LanguageRow() {
  const { t, i18n } = useTranslation();
  const stored = useSettingsStore((s) => s.settings?.app_language);
  const update = useSettingsStore((s) => s.updateSetting);
  const busy = useSettingBusy("app_language");
  // The stored value is the system's tag until a language is chosen ("de-DE", "en-US"): shown
  // as the language it names, or the picker shows none.
  const codes = LANGUAGE_METADATA.map((l) => l.code);
  const value = resolveLanguage(stored, codes) ?? resolveLanguage(i18n.language, codes) ?? DEFAULT_LANGUAGE;
  return (
    <Row name={t("systemPages.about.language.name")} description={t("systemPages.about.language.description")}>
      <Select
        label={t("systemPages.about.language.name")}
        value={value}
        disabled={busy}
        options={LANGUAGE_METADATA.map((l) => ({ value: l.code, label: `${l.nativeName} (${l.englishName})` }))}
        onChange={(code) => {
          void changeLanguage(code);
          void update("app_language", code);
        }}
      />
    </Row>
  );
}

function VersionRow() {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    plugins.appVersion().then(
      (v) => setVersion(typeof v === "string" && v !== "" ? v : "0.0.1"),
      () => setVersion("0.0.1"),
    );
  }, []);
  return (
    <Row name={t("systemPages.about.version.name")} description={t("systemPages.about.version.description")}>
      <span data-testid="about-version">{version === null ? "…" : `v${version}`}</span>
    </Row>
  );
}

// Runs an open command; the reason it gives when the folder or file cannot be shown (no file
// manager on this desktop, a folder not made yet), or null once it opened.
async function openedOrReason(open: () => Promise<Envelope<null>>): Promise<string | null> {
  try {
    const r = await open();
    return r.status === "ok" ? null : r.error;
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  }
}

function FolderRow({ name, description, read, open, testId }: { name: string; description: string; read(): Promise<Envelope<string>>; open(): Promise<Envelope<null>>; testId: string }) {
  const { t } = useTranslation();
  const [path, setPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [openFailed, setOpenFailed] = useState<string | null>(null);
  useEffect(() => {
    read().then(
      (r) => (r.status === "ok" ? setPath(r.data) : setError(r.error)),
      (e) => setError(String(e)),
    );
  }, [read]);
  const openFolder = async () => {
    setOpenFailed(null);
    setOpenFailed(await openedOrReason(open));
  };
  return (
    <Row name={name} description={description}>
      <span data-testid={testId} className="settings-path">
        {error !== null ? t("systemPages.about.folderError", { error }) : path === null ? <span className="settings-spinner" aria-label="…" /> : path}
        {openFailed !== null ? (
          <span className="settings-error" role="alert" data-testid={`${testId}-open-failed`}>
            {" "}
            {t("systemPages.about.openFailed", { error: openFailed })}
          </span>
        ) : null}
      </span>
      <button type="button" className="settings-button" disabled={!path} onClick={() => void openFolder()}>
        {t("systemPages.about.open")}
      </button>
    </Row>
  );
}

const ACKNOWLEDGED = [
  ["whisper.cpp", "systemPages.about.ack.whisper"],
  ["GGML", "systemPages.about.ack.ggml"],
  ["ONNX Runtime", "systemPages.about.ack.onnx"],
  ["Silero VAD v4", "systemPages.about.ack.silero"],
] as const;

function LicensesView({ onBack }: { onBack(): void }) {
  const { t } = useTranslation();
  const [text, setText] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [openFailed, setOpenFailed] = useState<string | null>(null);
  const load = () => {
    setFailed(false);
    setText(null);
    commands.getThirdPartyLicenses().then(
      (r) => (r.status === "ok" ? setText(r.data) : setFailed(true)),
      () => setFailed(true),
    );
  };
  useEffect(load, []);
  return (
    <div data-testid="licenses-view">
      <PageHeader title={t("systemPages.licenses.title")} description={t("systemPages.licenses.description")} />
      <div className="settings-actions">
        <button type="button" className="settings-button" onClick={onBack}>
          {t("systemPages.licenses.back")}
        </button>
        {text !== null ? (
          <button type="button" className="settings-button" onClick={() => void openedOrReason(commands.openThirdPartyLicenses).then(setOpenFailed)}>
            {t("systemPages.licenses.openFile")}
          </button>
        ) : null}
      </div>
      {openFailed !== null ? (
        <p className="settings-error" role="alert" data-testid="licenses-open-failed">
          {t("systemPages.licenses.openFailed", { error: openFailed })}
        </p>
      ) : null}
      {failed ? (
        <p>
          {t("systemPages.licenses.failed")}{" "}
          <button type="button" className="settings-button" onClick={load}>
            {t("systemPages.licenses.retry")}
          </button>
        </p>
      ) : text === null ? (
        <p>{t("systemPages.licenses.loading")}</p>
      ) : (
        <pre className="settings-code">{text}</pre>
      )}
    </div>
  );
}

export function AboutPage() {
  const { t } = useTranslation();
  const [licenses, setLicenses] = useState(false);
  if (licenses) return <LicensesView onBack={() => setLicenses(false)} />;
  return (
    <div data-testid="about-page">
      <PageHeader title={t("systemPages.about.title")} description={t("systemPages.about.description")} />
      <Group title={t("systemPages.about.app")}>
        <LanguageRow />
        <VersionRow />
        <FolderRow testId="about-app-dir" name={t("systemPages.about.appDir.name")} description={t("systemPages.about.appDir.description")} read={commands.getAppDirPath} open={commands.openAppDataDir} />
        <FolderRow testId="about-vault-dir" name={t("systemPages.about.vaultDir.name")} description={t("systemPages.about.vaultDir.description")} read={commands.getVaultDirPath} open={commands.openVaultFolder} />
        <FolderRow testId="about-log-dir" name={t("systemPages.about.logDir.name")} description={t("systemPages.about.logDir.description")} read={commands.getLogDirPath} open={commands.openLogDir} />
      </Group>
      <Group title={t("systemPages.about.ack.title")}>
        <p className="settings-muted">{t("systemPages.about.ack.intro")}</p>
        {ACKNOWLEDGED.map(([name, key]) => (
          <Row key={name} name={name} description={t(key)} />
        ))}
        <Row name={t("systemPages.about.ack.licenses.name")} description={t("systemPages.about.ack.licenses.description")}>
          <button type="button" className="settings-button" onClick={() => setLicenses(true)}>
            {t("systemPages.about.ack.licenses.button")}
          </button>
        </Row>
      </Group>
    </div>
  );
}

function SoundThemeRow() {
  const { t } = useTranslation();
  const value = useSettingsStore((s) => s.settings?.sound_theme ?? "marimba");
  const custom = useSettingsStore((s) => s.customSounds);
  const update = useSettingsStore((s) => s.updateSetting);
  const play = useSettingsStore((s) => s.playTestSound);
  const busy = useSettingBusy("sound_theme");
  const options = [
    { value: "marimba", label: t("systemPages.debug.sound.marimba") },
    { value: "pop", label: t("systemPages.debug.sound.pop") },
    ...(custom.start && custom.stop ? [{ value: "custom", label: t("systemPages.debug.sound.custom") }] : []),
  ];
  return (
    <Row name={t("systemPages.debug.sound.name")} description={t("systemPages.debug.sound.description")}>
      <Select label={t("systemPages.debug.sound.name")} value={value} options={options} disabled={busy} onChange={(v) => void update("sound_theme", v as never)} />
      <button
        type="button"
        className="settings-button"
        title={t("systemPages.debug.sound.preview")}
        aria-label={t("systemPages.debug.sound.preview")}
        onClick={() => void play("start").then(() => play("stop"))}
      >
        <PlayIcon size={14} />
      </button>
    </Row>
  );
}

function ClamshellRow() {
  const { t } = useTranslation();
  const [laptop, setLaptop] = useState(false);
  const devices = useSettingsStore((s) => s.audioDevices);
  const value = useSettingsStore((s) => s.settings?.clamshell_microphone ?? "Default");
  const update = useSettingsStore((s) => s.updateSetting);
  const busy = useSettingBusy("clamshell_microphone");
  useEffect(() => {
    if (platform() === "windows") return;
    commands.isLaptop().then(
      (r) => setLaptop(r.status === "ok" && r.data === true),
      () => setLaptop(false),
    );
  }, []);
  if (!laptop) return null;
  return (
    <Row name={t("systemPages.debug.clamshell.name")} description={t("systemPages.debug.clamshell.description")}>
      <Select label={t("systemPages.debug.clamshell.name")} value={value} disabled={busy} options={devices.map((d) => ({ value: d.name, label: d.name }))} onChange={(v) => void update("clamshell_microphone", v)} />
      <ResetButton settingKey="clamshell_microphone" />
    </Row>
  );
}

export function DebugPage() {
  const { t, i18n } = useTranslation();
  const value = useSettingsStore((s) => s.settings?.log_level ?? "debug");
  const loading = useSettingsStore((s) => s.isLoading);
  const update = useSettingsStore((s) => s.updateSetting);
  const busy = useSettingBusy("log_level");
  const ptt = useSettingsStore((s) => s.settings?.push_to_talk === true);
  return (
    <div data-testid="debug-page">
      <Group title={t("systemPages.debug.title")}>
        <Row name={t("systemPages.debug.logLevel.name")} description={t("systemPages.debug.logLevel.description")}>
          <Select
            label={t("systemPages.debug.logLevel.name")}
            value={value}
            disabled={busy || loading}
            options={["error", "warn", "info", "debug", "trace"].map((v) => ({ value: v, label: v[0]!.toUpperCase() + v.slice(1) }))}
            onChange={(v) => void update("log_level", v as never)}
          />
        </Row>
        <TelemetryRow />
        <SoundThemeRow />
        <SliderRow
          settingKey="word_correction_threshold"
          min={0}
          max={1}
          step={0.01}
          fallback={0.18}
          format={(v) => numberText(v, i18n.language, 2, 2)}
          name={t("systemPages.debug.threshold.name")}
          description={t("systemPages.debug.threshold.description")}
        />
        <SliderRow
          settingKey="paste_delay_ms"
          min={10}
          max={200}
          step={10}
          fallback={60}
          format={(v) => `${v} ms`}
          name={t("systemPages.debug.pasteDelay.name")}
          description={t("systemPages.debug.pasteDelay.description")}
        />
        <ToggleRow settingKey="always_on_microphone" name={t("systemPages.debug.alwaysOn.name")} description={t("systemPages.debug.alwaysOn.description")} />
        <ClamshellRow />
        {platform() !== "linux" ? (
          <fieldset disabled={ptt} style={{ border: 0, padding: 0, margin: 0 }}>
            <ShortcutRow id="cancel" />
          </fieldset>
        ) : null}
      </Group>
    </div>
  );
}
