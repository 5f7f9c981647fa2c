// The set-up that follows a sign-in: input simulation and the global shortcuts once
// accessibility is granted, the audio device lists once the microphone is. Attempts follow a
// fixed ladder until the shortcuts and the input devices are both done.

export const LAST_ATTEMPT = 5;

// The pause before the attempt after `attempt`: 1 s after attempts 0 to 2, 3 s later on.
export function retryDelayMs(attempt: number): number {
  return attempt <= 2 ? 1000 : 3000;
}

export interface PermissionSnapshot {
  accessibility: boolean;
  microphone: boolean;
}

export interface PostSignInSteps {
  permissions(): Promise<PermissionSnapshot>;
  clearPermissionCache(): void;
  refreshOutputDevices(): Promise<void>;
  // Input simulation, then the global shortcuts; throws when either fails.
  initializeShortcuts(): Promise<void>;
  refreshInputDevices(): Promise<void>;
  sleep(ms: number): Promise<void>;
  log(message: string, error: unknown): void;
}

// Runs the attempts; resolves true when complete, false after the last attempt. `cancelled`
// stops between attempts (the frame went away or the user signed out).
export async function runPostSignIn(steps: PostSignInSteps, cancelled: () => boolean = () => false): Promise<boolean> {
  let outputsDone = false;
  let shortcutsDone = false;
  let inputsDone = false;
  for (let attempt = 0; attempt <= LAST_ATTEMPT; attempt++) {
    if (cancelled()) return false;
    try {
      const granted = await steps.permissions();
      if (!outputsDone) {
        await steps.refreshOutputDevices();
        outputsDone = true;
      }
      if (!shortcutsDone && granted.accessibility) {
        await steps.initializeShortcuts();
        shortcutsDone = true;
      }
      if (!inputsDone && granted.microphone) {
        await steps.refreshInputDevices();
        inputsDone = true;
      }
      if (shortcutsDone && inputsDone) return true;
    } catch (error) {
      steps.log("Post-auth init attempt failed:", error);
    }
    if (attempt === LAST_ATTEMPT) break;
    steps.clearPermissionCache();
    await steps.sleep(retryDelayMs(attempt));
  }
  return false;
}
