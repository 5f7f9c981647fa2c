// The MCP page: registering the vault tools with the local AI clients, the command-line tool and
// a config snippet for any other client; and the Obsidian page with its vaults.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { commands } from "../lib/commands";
import { plugins } from "../lib/plugins";
import type { CliState, ClientState, ObsidianVaultState } from "../gen/types";
import { Group, PageHeader } from "./blocks";

export const EXPOSED_TOOLS = ["search_meetings", "read_meeting", "read_transcript", "list_meetings", "list_action_items", "list_attendees", "find_people", "read_person"];

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

async function copy(text: string): Promise<void> {
  await plugins.clipboardManagerWriteText({ text });
}

export function clientStatus(c: ClientState, t: TFunction): string {
  if (!c.detected) return t("integrationPages.mcp.status.notDetected");
  if (c.stale) return `! ${t("integrationPages.mcp.status.stale")}`;
  if (c.configured) return `✓ ${t("integrationPages.mcp.status.configured")}`;
  return t("integrationPages.mcp.status.notConfigured");
}

function ClientRow({ client, onChange }: { client: ClientState; onChange(c: ClientState): void }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const primary = async () => {
    setBusy(true);
    setNote(null);
    const r = client.configured && !client.stale ? await commands.uninstallMcpClient(client.id) : await commands.installMcpClient(client.id);
    setBusy(false);
    if (r.status === "ok") onChange(r.data);
    else setNote(`✗ ${r.error}`);
  };
  const test = async () => {
    setNote(null);
    const r = await commands.testMcpConnection();
    if (r.status === "error") setNote(`✗ ${r.error}`);
    else if (r.data.kind === "err") setNote(`✗ ${r.data.message}`);
    else if (r.data.tool_count > 0) setNote(t("integrationPages.mcp.testOk", { count: r.data.tool_count, latencyMs: r.data.latency_ms }));
  };
  const copyConfig = async () => {
    setNote(null);
    const r = await commands.getMcpConfigSnippet(client.id);
    if (r.status === "error") return setNote(`✗ ${r.error}`);
    try {
      await copy(r.data);
      setNote(t("integrationPages.mcp.configCopied"));
    } catch (e) {
      setNote(`✗ ${message(e)}`);
    }
  };
  const primaryLabel = busy ? t("integrationPages.working") : client.stale ? t("integrationPages.mcp.repair") : client.configured ? t("integrationPages.mcp.remove") : t("integrationPages.mcp.install");
  return (
    <div className="settings-row" data-testid={`mcp-client-${client.id}`}>
      <div className="settings-row-text">
        <span className="settings-row-name">{client.label}</span>
        <p className="settings-row-description" data-testid="mcp-client-status">
          {clientStatus(client, t)}
        </p>
        <p className="settings-row-description settings-path">{client.config_path}</p>
        {note ? <p className="settings-row-description" data-testid="mcp-client-note">{note}</p> : null}
      </div>
      <div className="settings-row-control">
        {client.detected ? (
          <>
            <button type="button" className="settings-button" disabled={busy} onClick={() => void primary()}>
              {primaryLabel}
            </button>
            <button type="button" className="settings-button" onClick={() => void test()}>
              {t("integrationPages.mcp.test")}
            </button>
          </>
        ) : null}
        <button type="button" className="settings-button" onClick={() => void copyConfig()}>
          {t("integrationPages.mcp.copyConfig")}
        </button>
      </div>
    </div>
  );
}

function CliRow() {
  const { t } = useTranslation();
  const [state, setState] = useState<CliState | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const adopt = (r: { status: "ok"; data: CliState } | { status: "error"; error: string }) => {
    if (r.status === "ok") setState(r.data);
    else setNote(`✗ ${r.error}`);
  };
  useEffect(() => {
    void commands.cliStatus().then(adopt, (e) => setNote(`✗ ${message(e)}`));
  }, []);
  const act = async () => {
    setBusy(true);
    setNote(null);
    adopt(state?.installed && !state.stale ? await commands.uninstallCli() : await commands.installCli());
    setBusy(false);
  };
  const copyManual = async () => {
    const r = await commands.cliPathSnippet();
    if (r.status === "error") return setNote(`✗ ${r.error}`);
    try {
      await copy(r.data);
      setNote(t("integrationPages.copied"));
      setTimeout(() => setNote((n) => (n === t("integrationPages.copied") ? null : n)), 1_500);
    } catch (e) {
      setNote(`✗ ${message(e)}`);
    }
  };
  const status = state === null ? "…" : state.stale ? t("integrationPages.cli.stale") : state.installed ? t("integrationPages.cli.installed") : t("integrationPages.cli.notInstalled");
  const label = state?.stale ? t("integrationPages.mcp.repair") : state?.installed ? t("integrationPages.mcp.remove") : t("integrationPages.mcp.install");
  return (
    <div className="settings-row" data-testid="cli-row">
      <div className="settings-row-text">
        <span className="settings-row-name">{t("integrationPages.cli.name")}</span>
        <p className="settings-row-description" data-testid="cli-status">{status}</p>
        {state ? <p className="settings-row-description settings-path">{state.installed ? state.link_path : `${state.target_dir}/vellumio`}</p> : null}
        {note ? <p className="settings-row-description">{note}</p> : null}
      </div>
      <div className="settings-row-control">
        <button type="button" className="settings-button" disabled={busy || state === null} onClick={() => void act()}>
          {label}
        </button>
        <button type="button" className="settings-button" onClick={() => void copyManual()}>
          {t("integrationPages.cli.copyManual")}
        </button>
      </div>
    </div>
  );
}

function AnotherTool() {
  const { t } = useTranslation();
  const [snippet, setSnippet] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    void commands.getMcpConfigSnippet("claude-code").then(
      (r) => (r.status === "ok" ? setSnippet(r.data) : setError(r.error)),
      (e) => setError(message(e)),
    );
  }, []);
  const copySnippet = async () => {
    try {
      await copy(snippet ?? "");
      setNote(t("integrationPages.copied"));
      setTimeout(() => setNote(null), 2_000);
    } catch (e) {
      setNote(`${t("integrationPages.copyFailed")}: ${message(e)}`);
    }
  };
  return (
    <Group title={t("integrationPages.mcp.another.title")}>
      <p className="settings-muted">{t("integrationPages.mcp.another.description")}</p>
      {error !== null ? (
        <p>{t("integrationPages.mcp.another.failed", { message: error })}</p>
      ) : (
        <>
          <pre className="settings-code" data-testid="mcp-snippet">{snippet ?? "…"}</pre>
          <button type="button" className="settings-button" disabled={snippet === null} onClick={() => void copySnippet()}>
            {t("integrationPages.copy")}
          </button>
          {note ? <span className="settings-muted">{note}</span> : null}
        </>
      )}
    </Group>
  );
}

export function McpPage() {
  const { t } = useTranslation();
  const [clients, setClients] = useState<ClientState[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    commands.listMcpClients().then(
      (r) => {
        if (r.status === "ok") setClients(r.data);
        else setError(r.error);
        setLoading(false);
      },
      (e) => {
        setError(message(e));
        setLoading(false);
      },
    );
  }, []);
  const replace = (c: ClientState) => setClients((all) => all.map((x) => (x.id === c.id ? c : x)));
  return (
    <div data-testid="mcp-page">
      <PageHeader title={t("integrationPages.mcp.title")} description={t("integrationPages.mcp.description")} />
      <Group title={t("integrationPages.mcp.clients")}>
        {error !== null ? <p className="settings-error">✗ {error}</p> : null}
        {loading && clients.length === 0 ? <p>{t("integrationPages.loading")}</p> : null}
        {clients.map((c) => (
          <ClientRow key={c.id} client={c} onChange={replace} />
        ))}
        <p className="settings-muted">
          {t("integrationPages.mcp.tools")} {EXPOSED_TOOLS.join(", ")}
        </p>
        <CliRow />
      </Group>
      <AnotherTool />
    </div>
  );
}

export function vaultStatus(v: ObsidianVaultState, t: TFunction): string {
  if (!v.exists) return t("integrationPages.obsidian.status.missing");
  if (v.stale) return t("integrationPages.obsidian.status.stale");
  if (v.installed && !v.enabled) return t("integrationPages.obsidian.status.disabled");
  if (v.installed) return `✓ ${t("integrationPages.obsidian.status.installed")}`;
  return t("integrationPages.obsidian.status.notInstalled");
}

function VaultRow({ vault, reload }: { vault: ObsidianVaultState; reload(): Promise<void> }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const act = async () => {
    setBusy(true);
    setError(null);
    const r = vault.installed && !vault.stale ? await commands.uninstallObsidianPlugin(vault.path) : await commands.installObsidianPlugin(vault.path);
    if (r.status === "error") setError(`✗ ${r.error}`);
    await reload();
    setBusy(false);
  };
  const label = busy ? t("integrationPages.working") : vault.stale ? t("integrationPages.obsidian.update") : vault.installed ? t("integrationPages.mcp.remove") : t("integrationPages.mcp.install");
  return (
    <div className="settings-row" data-testid={`obsidian-vault-${vault.id}`}>
      <div className="settings-row-text">
        <span className="settings-row-name">{vault.name}</span>
        <p className="settings-row-description" data-testid="obsidian-vault-status">{vaultStatus(vault, t)}</p>
        <p className="settings-row-description settings-path">{vault.path}</p>
      </div>
      <div className="settings-row-control">
        {vault.exists ? (
          <button type="button" className="settings-button" disabled={busy} onClick={() => void act()}>
            {label}
          </button>
        ) : null}
        {error ? <span className="settings-error">{error}</span> : null}
      </div>
    </div>
  );
}

export function ObsidianPage() {
  const { t } = useTranslation();
  const [vaults, setVaults] = useState<ObsidianVaultState[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(async () => {
    try {
      const r = await commands.listObsidianVaults();
      if (r.status === "ok") {
        setVaults(r.data);
        setError(null);
      } else setError(r.error);
    } catch (e) {
      setError(message(e));
    }
    setLoading(false);
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  return (
    <div data-testid="obsidian-page">
      <PageHeader title={t("integrationPages.obsidian.title")} description={t("integrationPages.obsidian.description")} />
      <Group title={t("integrationPages.obsidian.vaults")}>
        {error !== null ? <p className="settings-error">✗ {error}</p> : null}
        {loading && vaults.length === 0 ? <p>{t("integrationPages.obsidian.looking")}</p> : null}
        {!loading && error === null && vaults.length === 0 ? <p>{t("integrationPages.obsidian.none")}</p> : null}
        {vaults.map((v) => (
          <VaultRow key={v.id} vault={v} reload={load} />
        ))}
        {vaults.some((v) => v.installed) ? <p className="settings-muted">{t("integrationPages.obsidian.restart")}</p> : null}
      </Group>
    </div>
  );
}
