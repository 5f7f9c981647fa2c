// The Dictation page: shortcuts, behaviour of the pasted text, app-aware routing, privacy and
// the permissions dictation needs.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { commands } from "../lib/commands";
import { platform } from "../lib/shell";
import { useSettingsStore } from "../stores/settingsStore";
import { AppAwareEditor } from "./AppAwareEditor";
import { Group, PageHeader, Row, Select, ToggleRow, useSettingBusy } from "./blocks";
import type { SelectOption } from "./blocks";
import { PermissionsPanel } from "./PermissionsPanel";
import { ShortcutRow, ShortcutRows } from "./ShortcutRow";

// Every binding that is not a meeting one is set here, the quick-ask panel's among them: a binding
// no page shows could never be changed.
export const DICTATION_BINDINGS = [
  "transcribe",
  "transcribe_with_post_process",
  "action_dictation",
  "quick_ask",
  "quick_ask_reopen",
  "cancel",
] as const;

// The paste methods the platform offers, in order.
export function pasteMethods(os: string, t: TFunction): SelectOption[] {
  const options: SelectOption[] = [
    { value: "ctrl_v", label: t("settings.dictation.paste.clipboard", { modifier: os === "macos" ? "Cmd" : "Ctrl" }) },
    { value: "direct", label: t("settings.dictation.paste.direct") },
    { value: "none", label: t("settings.dictation.paste.none") },
  ];
  if (os === "windows" || os === "linux") {
    options.push(
      { value: "ctrl_shift_v", label: t("settings.dictation.paste.ctrlShiftV") },
      { value: "shift_insert", label: t("settings.dictation.paste.shiftInsert") },
    );
  }
  if (os === "linux") options.push({ value: "external_script", label: t("settings.dictation.paste.externalScript") });
  return options;
}

// The auto-submit select, shared with the Advanced page: "off" clears the switch, a key stores
// the key first and then turns the switch on.
export function AutoSubmitRow() {
  const { t } = useTranslation();
  const os = platform();
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.updateSetting);
  // Both hooks on every render, whichever is busy.
  const switchBusy = useSettingBusy("auto_submit");
  const keyBusy = useSettingBusy("auto_submit_key");
  const value = settings?.auto_submit ? (settings.auto_submit_key ?? "enter") : "off";
  const choose = async (v: string) => {
    if (v === "off") {
      await update("auto_submit", false);
      return;
    }
    await update("auto_submit_key", v as never);
    if (!useSettingsStore.getState().settings?.auto_submit) await update("auto_submit", true);
  };
  return (
    <Row name={t("settings.dictation.autoSubmit.name")} description={t("settings.dictation.autoSubmit.description")}>
      <Select
        label={t("settings.dictation.autoSubmit.name")}
        value={value}
        disabled={switchBusy || keyBusy}
        options={[
          { value: "off", label: t("settings.dictation.autoSubmit.off") },
          { value: "enter", label: "Enter" },
          { value: "ctrl_enter", label: "Ctrl+Enter" },
          { value: "cmd_enter", label: os === "macos" ? "Cmd+Enter" : "Super+Enter" },
        ]}
        onChange={(v) => void choose(v)}
      />
    </Row>
  );
}

// The recording retention select, shared with the Advanced page.
export function RetentionRow() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.updateSetting);
  const busy = useSettingBusy("recording_retention_period");
  const count = settings?.history_limit ?? 5;
  return (
    <Row name={t("settings.dictation.retention.name")} description={t("settings.dictation.retention.description")}>
      <Select
        label={t("settings.dictation.retention.name")}
        placeholder={t("settings.dictation.retention.placeholder")}
        value={settings?.recording_retention_period ?? "never"}
        disabled={busy}
        options={[
          { value: "never", label: t("settings.dictation.retention.never") },
          { value: "preserve_limit", label: t("settings.dictation.retention.preserveLimit", { count }) },
          { value: "days3", label: t("settings.dictation.retention.days3") },
          { value: "weeks2", label: t("settings.dictation.retention.weeks2") },
          { value: "months3", label: t("settings.dictation.retention.months3") },
        ]}
        onChange={(v) => void update("recording_retention_period", v as never)}
      />
    </Row>
  );
}

function Shortcuts() {
  const { t } = useTranslation();
  return (
    <Group title={t("settings.dictation.shortcuts")} anchor="dictation-shortcuts">
      <ShortcutRows>
        {DICTATION_BINDINGS.map((id) => (
          <ShortcutRow key={id} id={id} />
        ))}
      </ShortcutRows>
    </Group>
  );
}

function Behaviour() {
  const { t } = useTranslation();
  const os = platform();
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.updateSetting);
  const pasteBusy = useSettingBusy("paste_method");
  const typingBusy = useSettingBusy("typing_tool");
  const [tools, setTools] = useState<string[]>(["auto"]);
  const paste = settings?.paste_method ?? "ctrl_v";
  const [scriptPath, setScriptPath] = useState(settings?.external_script_path ?? "");
  useEffect(() => setScriptPath(settings?.external_script_path ?? ""), [settings?.external_script_path]);

  const showTyping = os === "linux" && paste === "direct";
  useEffect(() => {
    if (!showTyping) return;
    void commands.getAvailableTypingTools().then(
      (list) => setTools(list.length > 0 ? list : ["auto"]),
      () => setTools(["auto"]),
    );
  }, [showTyping]);

  return (
    <Group title={t("settings.dictation.behaviour")}>
      <ToggleRow settingKey="dictation_streaming_enabled" fallback name={t("settings.dictation.streaming.name")} description={t("settings.dictation.streaming.description")} />
      <ToggleRow settingKey="append_trailing_space" name={t("settings.dictation.trailingSpace.name")} description={t("settings.dictation.trailingSpace.description")} />
      <Row name={t("settings.dictation.paste.name")} description={t("settings.dictation.paste.description")}>
        <Select label={t("settings.dictation.paste.name")} value={paste} options={pasteMethods(os, t)} disabled={pasteBusy} onChange={(v) => void update("paste_method", v as never)} />
      </Row>
      {paste === "external_script" ? (
        <Row name={t("settings.dictation.paste.externalScript")}>
          <input
            className="settings-input"
            aria-label={t("settings.dictation.paste.externalScript")}
            placeholder="/path/to/your/script.sh"
            value={scriptPath}
            onChange={(e) => {
              setScriptPath(e.target.value);
              void update("external_script_path", e.target.value);
            }}
          />
        </Row>
      ) : null}
      {showTyping ? (
        <Row name={t("settings.dictation.typingTool")}>
          <Select
            label={t("settings.dictation.typingTool")}
            value={settings?.typing_tool ?? "auto"}
            options={tools.map((x) => ({ value: x, label: x === "auto" ? t("settings.advanced.typingTool.options.auto") : x }))}
            disabled={typingBusy}
            onChange={(v) => void update("typing_tool", v as never)}
          />
        </Row>
      ) : null}
      <AutoSubmitRow />
      <ToggleRow settingKey="action_mode_enabled" name={t("settings.dictation.actionMode.name")} description={t("settings.dictation.actionMode.description")} />
    </Group>
  );
}

// Whether the platform lets a program keep its windows out of screen shares and recordings.
// No Linux desktop does (neither X11 nor a Wayland compositor takes such a request), so there
// the switch would promise a privacy it cannot give and is not shown.
export function canHideFromScreenSharing(os: string): boolean {
  return os !== "linux";
}

// The "Hide from Screen Sharing" switch, shared with the Advanced page; nothing where the
// platform cannot do it.
export function HideFromSharingRow() {
  const { t } = useTranslation();
  if (!canHideFromScreenSharing(platform())) return null;
  return <ToggleRow settingKey="hide_from_screen_sharing" fallback name={t("settings.dictation.hideFromSharing.name")} description={t("settings.dictation.hideFromSharing.description")} />;
}

function Privacy() {
  const { t } = useTranslation();
  return (
    <Group title={t("settings.dictation.privacy")}>
      <HideFromSharingRow />
      <ToggleRow settingKey="mute_while_recording" name={t("settings.dictation.mute.name")} description={t("settings.dictation.mute.description")} />
      <RetentionRow />
    </Group>
  );
}

export function DictationPage() {
  const { t } = useTranslation();
  return (
    <div data-testid="dictation-page" data-tour="dictation-page">
      <PageHeader title={t("settings.dictation.page.title")} description={t("settings.dictation.page.description")} />
      <Shortcuts />
      <Behaviour />
      <Group title={t("settings.dictation.appAwareGroup")} anchor="dictation-app-aware">
        <AppAwareEditor />
      </Group>
      <Privacy />
      <PermissionsPanel permissions={["accessibility", "microphone"]} />
    </div>
  );
}
