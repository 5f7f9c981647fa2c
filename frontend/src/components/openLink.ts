// Web links handed to the desktop's browser. A desktop with no default browser, or one that will
// not start, refuses them; the person is then told so, with the link to copy, instead of a click
// that does nothing.
import { toast } from "./ui/Toaster";
import { i18n } from "../i18n";
import { commands } from "../lib/commands";
import { copyText } from "./copyText";

const errorText = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : String(error));

// The notice of a link that did not open: what the desktop said, the link itself and a way to
// copy it into a browser by hand. The address stays out of the log: it may carry a passcode. A
// copy that fails says so and brings the notice back, so that the link stays there to select.
export function linkNotOpened(url: string, error: unknown): void {
  const reason = errorText(error);
  console.warn("[links] could not open a link:", reason);
  const notice = () =>
    toast.error(i18n.t("errors.linkOpenFailed", { error: reason }), {
      description: url,
      duration: 20_000,
      action: {
        label: i18n.t("errors.copyLink"),
        onClick: () => void copyText(url).then((copied) => copied || notice()),
      },
    });
  notice();
}

// An http(s) address through the back end's checked opener; true when the desktop took it.
export async function openWebLink(url: string): Promise<boolean> {
  const r = await commands.openUrlChecked(url).catch((e: unknown) => ({ status: "error" as const, error: errorText(e) }));
  if (r.status === "ok") return true;
  linkNotOpened(url, r.error);
  return false;
}
