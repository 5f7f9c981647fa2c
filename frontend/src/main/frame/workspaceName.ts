// The names the sidebar shows: the user's and the workspace's.

export interface AccountUser {
  fullName?: string | null;
  email?: string | null;
}

// The setting `user_name` trimmed, else the account's full name, else its e-mail; "" when none.
export function userName(settingName: string | null | undefined, account: AccountUser | null | undefined): string {
  const own = (settingName ?? "").trim();
  if (own) return own;
  const full = (account?.fullName ?? "").trim();
  if (full) return full;
  return (account?.email ?? "").trim();
}

// The identity's name trimmed; else the user's first word with "'s workspace"; else null (the
// caller shows "Workspace").
export function workspaceName(
  identityName: string | null | undefined,
  user: string,
  ownWorkspace: (first: string) => string,
): string | null {
  const own = (identityName ?? "").trim();
  if (own) return own;
  const first = user.trim().split(/\s+/)[0] ?? "";
  return first ? ownWorkspace(first) : null;
}
