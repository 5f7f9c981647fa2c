// What the system lets the program do, as far as the post-sign-in set-up needs it: on Apple
// systems the permission plugin says; elsewhere nothing is asked of the user.
import { platform } from "../../lib/shell";
import { plugins } from "../../lib/plugins";
import type { PermissionSnapshot } from "./postSignIn";

let cached: PermissionSnapshot | null = null;

export async function readPermissions(): Promise<PermissionSnapshot> {
  if (cached) return cached;
  if (platform() !== "macos") {
    cached = { accessibility: true, microphone: true };
    return cached;
  }
  const [accessibility, microphone] = await Promise.all([
    plugins.macosPermissionsCheckAccessibilityPermission().catch(() => false),
    plugins.macosPermissionsCheckMicrophonePermission().catch(() => false),
  ]);
  cached = { accessibility: accessibility === true, microphone: microphone === true };
  return cached;
}

export function clearPermissionCache(): void {
  cached = null;
}
