// The shell's own yes-or-no dialog. A refusal or a closed dialog counts as no.
import { invoke } from "../../lib/shell";

export async function askYesNo(message: string, title: string): Promise<boolean> {
  try {
    return (await invoke<boolean>("plugin:dialog|ask", { message, title, kind: "warning" })) === true;
  } catch (error) {
    console.error("[vault] the confirmation dialog failed:", error);
    return false;
  }
}
