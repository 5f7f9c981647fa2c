// The shell's own yes-or-no dialog. A refusal or a closed dialog counts as no.
import { plugins } from "../../lib/plugins";

export async function askYesNo(message: string, title: string): Promise<boolean> {
  try {
    return (await plugins.dialogAsk({ message, title, kind: "warning" })) === true;
  } catch (error) {
    console.error("[vault] the confirmation dialog failed:", error);
    return false;
  }
}
