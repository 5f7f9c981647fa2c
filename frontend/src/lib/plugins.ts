// The shell's plugin commands, one typed method each, generated from the catalogue
// (src/gen/plugins.ts), over the shell client's invoke. A method resolves with the plugin's
// answer and rejects with its refusal, as the plugin command itself does.
import { makePlugins } from "../gen/plugins";
import type { Invoke } from "../gen/plugins";
import { invoke } from "./shell";

export type { Invoke };

// The plugin object over any invoke function (tests pass their own).
export function bindPlugins(call: Invoke) {
  return makePlugins(call);
}

// Through the shell client's invoke as it is when called.
export const plugins = bindPlugins((cmd, args) => invoke(cmd, args));
export type Plugins = typeof plugins;
