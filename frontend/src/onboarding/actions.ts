// What the onboarding screens ask of the program beyond a single command: analytics inside the
// desktop shell, the one-time input initialisation, and the default speech model's download.
import { commands } from "../lib/commands";
import { isInsideShell } from "../lib/shell";
import { useModelsStore } from "../stores/modelsStore";
import { DEFAULT_SPEECH_MODEL } from "./flow";

// Best effort and only where there is a program to hear it.
export function track(name: string, attributes: Record<string, unknown> = {}): void {
  if (!isInsideShell()) return;
  commands.trackProductEvent(name, JSON.stringify(attributes)).catch(() => undefined);
}

let inputs: Promise<void> | null = null;
let inputsDone = false;

// The key synthesiser and the shortcuts, together, once per window: a call while the first runs
// shares it, and after a success nothing is repeated. A failure lets the next call try again.
export function initializeInputs(): Promise<void> {
  if (inputsDone) return Promise.resolve();
  if (inputs) return inputs;
  inputs = (async () => {
    const [sim, keys] = await Promise.all([commands.initializeInputsim(), commands.initializeShortcuts()]);
    if (sim.status === "error") throw new Error(sim.error);
    if (keys.status === "error") throw new Error(keys.error);
    inputsDone = true;
  })().finally(() => {
    inputs = null;
  });
  return inputs;
}

// The catalogue, loaded when it is still empty.
export async function ensureCatalogue(): Promise<void> {
  if (useModelsStore.getState().models.length === 0) await useModelsStore.getState().loadModels();
}

export function defaultModel() {
  return useModelsStore.getState().models.find((m) => m.id === DEFAULT_SPEECH_MODEL) ?? null;
}

export function defaultModelBusy(): boolean {
  const s = useModelsStore.getState();
  return s.downloading[DEFAULT_SPEECH_MODEL] === true || s.extracting[DEFAULT_SPEECH_MODEL] === true;
}

// Starts the default model's download unless it is there or on its way. Resolves false when a
// started download failed, true otherwise (also when nothing had to start).
export async function startDefaultDownload(): Promise<boolean> {
  const model = defaultModel();
  if (!model || model.is_downloaded || defaultModelBusy()) return true;
  return useModelsStore.getState().downloadModel(DEFAULT_SPEECH_MODEL);
}
