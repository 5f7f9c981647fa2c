// The binding object: one method per back-end command, generated from the command catalogue
// (src/gen/commands.ts), over the shell client's invoke. Methods return the ok/error envelope;
// the few that the catalogue marks as not wrapping resolve with the result and reject instead.
// An error of the script runtime itself (a TypeError, for instance outside the desktop shell) is
// thrown by every method.
import { makeCommands } from "../gen/commands";
import type { Invoke, Result } from "../gen/commands";
import * as shell from "./shell";
import { invoke } from "./shell";

export type { Invoke, Result };

// The envelope carries the program's error value; a value that is neither a runtime error nor
// a text (a plugin's structured refusal) travels as its JSON text, so that it lands in the
// envelope instead of escaping as an exception.
export function forBindings(call: Invoke): Invoke {
  return async (cmd, args) => {
    try {
      return await call(cmd, args);
    } catch (error) {
      throw asEnvelopeError(error);
    }
  };
}

function asEnvelopeError(error: unknown): unknown {
  if (error instanceof Error || typeof error === "string") return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// The binding object over any invoke function (tests pass their own).
export function bindCommands(call: Invoke) {
  return makeCommands(forBindings(call));
}

export const commands = bindCommands(invoke);
export type Commands = typeof commands;

// The envelope's data, or the error text thrown as an Error: for callers that treat a failed
// command like any other failure.
export function unwrap<T>(result: Result<T>): T {
  if (result.status === "ok") return result.data;
  throw new Error(result.error);
}

// Test builds only: the browser tests reach the page's own client and bindings from outside.
if (import.meta.env.VITE_TEST_BRIDGE === "1" && typeof window !== "undefined") {
  (window as unknown as Record<string, unknown>).__vellumioTest = { ...shell, commands, bindCommands };
}
