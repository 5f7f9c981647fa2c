// The permissions panel: only the permissions the platform gates, re-read every 1.5 s; hidden
// where the platform gates none of those asked for.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../lib/commands";
import { platform } from "../lib/shell";
import { plugins } from "../lib/plugins";
import { permissionSnapshots } from "./permissions";
import type { PermissionId, PermissionSnapshot } from "./permissions";

const POLL_MS = 1500;

// `title`, when given, heads the panel (and goes with it when the panel hides).
export function PermissionsPanel({ permissions, title }: { permissions: readonly PermissionId[]; title?: string }) {
  const { t } = useTranslation();
  const [snapshot, setSnapshot] = useState<PermissionSnapshot | null>(null);
  const [waiting, setWaiting] = useState<Set<PermissionId>>(new Set());
  const os = platform();

  useEffect(() => {
    let live = true;
    const read = () =>
      void permissionSnapshots.read().then((s) => {
        if (!live) return;
        setSnapshot(s);
        setWaiting(new Set());
      });
    read();
    const timer = setInterval(read, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [os]);

  if (!snapshot) return null;
  const shown = permissions.filter((p) => snapshot.gatedPermissions.includes(p));
  if (shown.length === 0) return null;
  const granted = (p: PermissionId) =>
    p === "microphone" ? snapshot.microphoneGranted : p === "accessibility" ? snapshot.accessibilityGranted : p === "audio_capture" ? snapshot.audioCaptureGranted : snapshot.screenRecordingGranted;

  const request = async (p: PermissionId) => {
    setWaiting((w) => new Set(w).add(p));
    if (p === "microphone") await commands.requestMicrophonePermission().catch(() => undefined);
    permissionSnapshots.drop();
  };
  const openSettings = (p: PermissionId) => {
    const url = snapshot.isWindows ? "ms-settings:privacy-microphone" : `x-apple.systempreferences:com.apple.preference.security?Privacy_${p === "microphone" ? "Microphone" : "Accessibility"}`;
    void plugins.openerOpenUrl({ url }).catch((e: unknown) => console.error("Failed to open the system settings:", e));
  };

  return (
    <div className="settings-permissions" data-testid="permissions-panel">
      {title ? <h2 className="settings-permissions-title">{title}</h2> : null}
      {shown.map((p) => {
        const state = granted(p) ? "granted" : waiting.has(p) ? "waiting" : "needed";
        return (
          <div key={p} className="settings-row" data-state={state}>
            <span aria-hidden="true">{state === "granted" ? "✓" : state === "waiting" ? "…" : "!"}</span>
            <span className="settings-row-name">{t(`settings.permissions.${p}`)}</span>
            <span>{t(`settings.permissions.status.${state}`)}</span>
            {state !== "granted" && !(p === "microphone" && snapshot.microphoneRequiresManualGrant) ? (
              <button type="button" onClick={() => void request(p)}>
                {t("settings.permissions.status.needed")}
              </button>
            ) : null}
            {state !== "granted" ? (
              <button type="button" onClick={() => openSettings(p)}>
                {t("settings.permissions.openSettings")}
              </button>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}
