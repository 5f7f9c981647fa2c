// What the main window shows first: the main layout when onboarding is done (or a user signed
// in on an earlier version already holds a session), else the step onboarding resumes at.
import { authClient } from "../lib/authClient";
import { commands } from "../lib/commands";
import { resumeStep } from "./flow";
import type { Step } from "./flow";

async function hasHostedSession(): Promise<boolean> {
  try {
    const client = authClient();
    if (!client) return false;
    const { data } = await client.auth.getSession();
    return data.session !== null;
  } catch {
    return false;
  }
}

export async function decideStart(): Promise<Step> {
  const state = await commands.getOnboardingState().catch(() => null);
  if (!state || state.status === "error") return "welcome";
  if (state.data.completed_at) return "done";
  if (await hasHostedSession()) {
    const r = await commands.markOnboardingCompleted().catch((e: unknown) => ({ status: "error" as const, error: String(e) }));
    if (r.status === "error") console.error("Failed to mark onboarding completed:", r.error);
    return "done";
  }
  return resumeStep(state.data.step);
}
