// Vault files the program has rewritten under the same name (a page's new cover is stored as
// its old ".cover.png"), each with how often: a picture shown from such a file takes a new
// address after each rewrite, since the web view keeps showing what it loaded for an address.
const versions = new Map<string, number>();
const listeners = new Set<() => void>();

export function noteVaultFileReplaced(vaultPath: string): void {
  versions.set(vaultPath, (versions.get(vaultPath) ?? 0) + 1);
  for (const listener of [...listeners]) listener();
}

// How often the file was rewritten so far (0: never).
export function vaultFileVersion(vaultPath: string): number {
  return versions.get(vaultPath) ?? 0;
}

export function onVaultFileReplaced(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
