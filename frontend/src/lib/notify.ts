// System notifications of the main window, through the shell's notification plugin; asked for
// once when the permission is missing, and nothing is shown without it.
import { plugins } from "./plugins";

let asked = false;

async function permitted(): Promise<boolean> {
  const web = typeof Notification === "undefined" ? "default" : Notification.permission;
  if (web === "granted") return true;
  // The web view's own answer does not speak for the shell, whose plugin posts the notification.
  if (await plugins.notificationIsPermissionGranted().catch(() => false)) return true;
  if (asked) return false;
  asked = true;
  const answer = await plugins.notificationRequestPermission().catch(() => "denied");
  return answer === "granted";
}

export async function notify(title: string, body: string): Promise<void> {
  if (!(await permitted())) return;
  await plugins.notificationNotify({ options: { title, body } }).catch((error: unknown) =>
    console.warn("[notify] the notification could not be shown:", error),
  );
}
