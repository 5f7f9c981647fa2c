// Text put on the clipboard through the shell's own clipboard: the desktop's web view may offer
// the page no clipboard of its own, or refuse it. A copy that did not happen is said, with the way
// to copy by hand, and is never shown as done.
import { toast } from "./ui/Toaster";
import { i18n } from "../i18n";
import { plugins } from "../lib/plugins";

const errorText = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : String(error));

// True when the text is on the clipboard; false after telling the person it is not.
export async function copyText(text: string): Promise<boolean> {
  try {
    await plugins.clipboardManagerWriteText({ text });
    return true;
  } catch (error) {
    const reason = errorText(error);
    console.error("Failed to copy to clipboard:", reason);
    toast.error(i18n.t("errors.copyFailed", { reason }), { duration: 20_000 });
    return false;
  }
}
