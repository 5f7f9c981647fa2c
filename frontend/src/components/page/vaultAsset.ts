// The one road from a stored vault path to a picture address, for the icon renderer and the
// page header alike: `resolve_vault_asset` gives the file's absolute path inside the vault and
// the shell's asset protocol serves it. A path the program refuses (absolute, or climbing out
// with "..") gives no address, so the caller shows its fallback; so does a file the asset
// protocol will not serve (missing, or outside its scope), through the picture's error.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { commands } from "../../lib/commands";
import { onVaultFileReplaced, vaultFileVersion } from "../../lib/replacedFiles";
import { convertFileSrc } from "../../lib/shell";

const resolved = new Map<string, Promise<string | null>>();

export function resolveVaultImage(vaultPath: string): Promise<string | null> {
  let known = resolved.get(vaultPath);
  if (!known) {
    known = commands.resolveVaultAsset(vaultPath).then(
      (r) => (r.status === "ok" && r.data !== "" ? convertFileSrc(r.data) : null),
      () => null,
    );
    // A refusal is not kept: the vault may be there on the next look.
    void known.then((url) => {
      if (url === null) resolved.delete(vaultPath);
    });
    resolved.set(vaultPath, known);
  }
  return known;
}

// The address of a vault picture: undefined while resolving, null when there is none. A
// picture that fails to load is reported back with `failed`, which turns the address to null.
// A file rewritten under its name is asked for again, under an address of its own (the asset
// protocol reads no query).
export function useVaultImage(vaultPath: string | null | undefined): { url: string | null | undefined; failed: () => void } {
  const version = useSyncExternalStore(
    onVaultFileReplaced,
    useCallback(() => (vaultPath ? vaultFileVersion(vaultPath) : 0), [vaultPath]),
  );
  const [state, setState] = useState<{ path: string | null; url: string | null | undefined }>({ path: null, url: null });
  useEffect(() => {
    if (!vaultPath) {
      setState({ path: null, url: null });
      return;
    }
    let live = true;
    setState({ path: vaultPath, url: undefined });
    void resolveVaultImage(vaultPath).then((url) => live && setState({ path: vaultPath, url: url && version > 0 ? `${url}?v=${version}` : url }));
    return () => {
      live = false;
    };
  }, [vaultPath, version]);
  const url = !vaultPath ? null : state.path === vaultPath ? state.url : undefined;
  return { url, failed: () => setState({ path: vaultPath ?? null, url: null }) };
}
