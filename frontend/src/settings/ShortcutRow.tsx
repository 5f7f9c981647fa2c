// One shortcut binding: its name, the combination as the page shows it, and capture of a new
// one with the backend that `keyboard_implementation` names. The page-side capture reads the
// keys of this window; the key-listener capture hears the program's key hook.
import { useEffect, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ShortcutBinding } from "../gen/types";
import { commands } from "../lib/commands";
import { useEvent } from "../lib/events";
import { platform } from "../lib/shell";
import { toast } from "../components/ui/Toaster";
import { useSettingsStore } from "../stores/settingsStore";
import { formatBinding, joinKeys, keyName } from "./keys";
import type { Os } from "./keys";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function currentOs(): Os {
  const p = platform();
  return p === "linux" || p === "windows" || p === "macos" ? p : "unknown";
}

// `name` and `description` replace the binding's usual texts where a page words it itself.
export function ShortcutRow({ id, name: ownName, description: ownDescription }: { id: string; name?: string; description?: string }) {
  const { t } = useTranslation();
  const isLoading = useSettingsStore((s) => s.isLoading);
  const bindings = useSettingsStore((s) => s.settings?.bindings as Record<string, ShortcutBinding> | undefined);
  const backend = useSettingsStore((s) => s.settings?.keyboard_implementation ?? "deskshell");
  const busy = useSettingsStore((s) => s.isUpdating[`binding_${id}`] === true);
  const updateBinding = useSettingsStore((s) => s.updateBinding);
  const resetBinding = useSettingsStore((s) => s.resetBinding);
  const [capturing, setCapturing] = useState(false);
  const [shown, setShown] = useState<string | null>(null);
  const row = useRef<HTMLDivElement>(null);
  const remembered = useRef<string | null>(null);
  const captured = useRef<string[]>([]);
  const held = useRef(new Set<string>());
  const listenerString = useRef<string | null>(null);

  const binding = bindings?.[id];

  const end = () => {
    setCapturing(false);
    setShown(null);
    captured.current = [];
    held.current.clear();
    listenerString.current = null;
  };

  // Puts the remembered combination back (or re-arms the old one when there was none).
  const restore = async (failureText: string) => {
    const old = remembered.current;
    try {
      if (old) await updateBinding(id, old);
      else {
        const r = await commands.resumeBinding(id);
        if (r.status === "error") throw new Error(String(r.error));
      }
    } catch (error) {
      console.error(failureText, error);
      toast.error(t(failureText === "restore" ? "settings.shortcuts.restoreFailed" : "settings.shortcuts.resetFailed"));
    }
  };

  const save = async (combination: string) => {
    end();
    try {
      await updateBinding(id, combination);
    } catch (error) {
      toast.error(t("settings.shortcuts.setFailed", { error: errorText(error) }));
      await restore("reset");
    }
  };

  const cancel = async () => {
    end();
    if (backend === "key_listener") await commands.stopKeyListenerRecording().catch(() => undefined);
    await restore("restore");
  };

  // Back to the default: a refusal says why, and the combination in force before stays armed
  // (a default that could not be registered had already let it go).
  const reset = async () => {
    try {
      await resetBinding(id);
    } catch (error) {
      toast.error(t("settings.shortcuts.setFailed", { error: errorText(error) }));
      await commands.resumeBinding(id).catch(() => undefined);
    }
  };

  const start = async () => {
    if (capturing || !binding || busy) return;
    remembered.current = binding.current_binding || null;
    captured.current = [];
    held.current.clear();
    setCapturing(true);
    if (backend === "key_listener") {
      const r = await commands.startKeyListenerRecording(id).catch((e: unknown) => ({ status: "error" as const, error: errorText(e) }));
      if (r.status === "error") {
        console.error("Failed to start key recording:", r.error);
        end();
      }
      return;
    }
    const r = await commands.suspendBinding(id).catch((e: unknown) => ({ status: "error" as const, error: errorText(e) }));
    if (r.status === "error") console.error("Failed to suspend the binding:", r.error);
  };

  // Page-side capture: keys of this window while capturing.
  useEffect(() => {
    if (!capturing || backend === "key_listener") return;
    const os = currentOs();
    const down = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.repeat) return;
      if (e.key === "Escape" || e.code === "Escape") {
        void cancel();
        return;
      }
      const name = keyName(e, os);
      held.current.add(name);
      if (!captured.current.includes(name)) captured.current.push(name);
      setShown(joinKeys(captured.current));
    };
    const up = (e: KeyboardEvent) => {
      e.preventDefault();
      held.current.delete(keyName(e, os));
      if (held.current.size === 0 && captured.current.length > 0) void save(joinKeys(captured.current));
    };
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
    };
  });

  // Key-listener capture: Escape in this window still cancels.
  useEffect(() => {
    if (!capturing || backend !== "key_listener") return;
    const down = (e: KeyboardEvent) => {
      if (e.key === "Escape") void cancel();
    };
    window.addEventListener("keydown", down, true);
    return () => window.removeEventListener("keydown", down, true);
  });

  useEvent("key-listener-event", (payload) => {
    if (!capturing || backend !== "key_listener") return;
    const p = payload;
    if (p.is_key_down && p.hotkey_string) {
      listenerString.current = p.hotkey_string;
      setShown(p.hotkey_string);
    } else if (!p.is_key_down && listenerString.current) {
      const combination = listenerString.current;
      void save(combination).finally(() => void commands.stopKeyListenerRecording().catch(() => undefined));
    }
  });

  // A click outside the row cancels.
  useEffect(() => {
    if (!capturing) return;
    const click = (e: MouseEvent) => {
      if (row.current && !row.current.contains(e.target as Node)) void cancel();
    };
    document.addEventListener("mousedown", click, true);
    return () => document.removeEventListener("mousedown", click, true);
  });

  // Leaving the page stops a key-listener capture.
  useEffect(
    () => () => {
      if (capturing && backend === "key_listener") void commands.stopKeyListenerRecording().catch(() => undefined);
    },
    [capturing, backend],
  );

  if (isLoading) return <div className="settings-row">{t("settings.shortcuts.loading")}</div>;
  const name = ownName ?? t(`settings.general.shortcut.bindings.${id}.name`, binding?.name ?? id);
  const description = binding
    ? (ownDescription ?? t(`settings.general.shortcut.bindings.${id}.description`, binding.description))
    : t("settings.shortcuts.notFound");
  const keysText = capturing ? (shown ? formatBinding(shown) : t("settings.shortcuts.pressKeys")) : formatBinding(binding?.current_binding ?? "");

  return (
    <div className="settings-row" ref={row} data-testid={`shortcut-${id}`}>
      <div className="settings-row-text">
        <span className="settings-row-name">{name}</span>
        <p className="settings-row-description">{description}</p>
      </div>
      <div className="settings-row-control">
        <button type="button" className="settings-keys" disabled={!binding} data-testid={`shortcut-${id}-keys`} aria-label={t("settings.shortcuts.keysLabel", { name, keys: keysText || t("settings.shortcuts.unbound") })} onClick={() => void start()}>
          {keysText}
        </button>
        <button type="button" className="settings-reset" disabled={busy || !binding} aria-label={t("settings.reset")} onClick={() => void reset()}>
          ↺
        </button>
      </div>
    </div>
  );
}

// A page's shortcut rows; while the settings load, or when nothing is bound at all, a line
// saying so instead.
export function ShortcutRows({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const isLoading = useSettingsStore((s) => s.isLoading);
  const bindings = useSettingsStore((s) => s.settings?.bindings);
  if (isLoading) return <p>{t("settings.shortcuts.loading")}</p>;
  if (!bindings || Object.keys(bindings).length === 0) return <p>{t("settings.shortcuts.none")}</p>;
  return <>{children}</>;
}
