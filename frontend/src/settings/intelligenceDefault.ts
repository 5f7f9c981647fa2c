// The one-time choice of a language model when the main window starts: roles with no provider
// get the product's cloud model, the choice is written, read back and only then marked done.
// The cloud model needs an account, so nobody signed out is given it: their roles stay without
// a provider (Home says where to choose one) and the default is still due once they sign in.
import { commands } from "../lib/commands";
import type { Result } from "../gen/commands";
import type { AppSettings } from "../gen/types";
import { firstRunDefault, intelligenceProvider } from "./models";
import type { DefaultChoice } from "./models";

async function ok<T>(p: Promise<Result<T>>): Promise<T> {
  const r = await p;
  if (r.status === "error") throw new Error(String(r.error));
  return r.data;
}

async function write(choice: DefaultChoice): Promise<void> {
  if (choice.role === "dictation") {
    await ok(commands.setPostProcessProvider(choice.provider));
    await ok(commands.changePostProcessModelSetting(choice.provider, choice.model));
  } else {
    await ok(commands.changeMeetingProcessingProviderIdSetting(choice.provider));
    await ok(commands.changeMeetingProcessingModelSetting(choice.model));
  }
}

function persisted(s: AppSettings, c: DefaultChoice): boolean {
  if (intelligenceProvider(s, c.role) !== c.provider) return false;
  const model = c.role === "meetings" ? s.meeting_processing_model : s.post_process_models?.[c.provider];
  return model === c.model;
}

// Applies the default when it is still due. Returns the roles moved to the cloud (empty when
// nothing was due, nobody is signed in, or every role already had a provider); throws when a
// write did not hold, so the next start tries again.
export async function applyIntelligenceDefault(settings: AppSettings, signedIn: boolean): Promise<DefaultChoice[]> {
  if (!signedIn) return [];
  const choices = firstRunDefault(settings);
  if (choices === null) return [];
  for (const c of choices) await write(c);
  const after = await ok(commands.getAppSettings());
  if (!choices.every((c) => persisted(after, c))) throw new Error("intelligence default writes did not persist");
  await ok(commands.markIntelligenceDefault(true, true));
  return choices;
}
