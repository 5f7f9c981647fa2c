// The binding object against the list of command methods (command_methods.txt): one method per
// command, named in camel case, sending its positional parameters under their keys, wrapping
// results in the envelope except where marked, and rethrowing runtime errors.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { bindCommands, commands } from "../../src/lib/commands";

interface Expected {
  command: string;
  keys: string[];
  raw: boolean;
}

const EXPECTED: Expected[] = readFileSync(new URL("./command_methods.txt", import.meta.url), "utf8")
  .split("\n")
  .filter((l) => l.trim() !== "" && !l.startsWith("#"))
  .map((l) => {
    const [command, keys, mark] = l.trim().split(" ");
    return { command: command!, keys: keys === "-" ? [] : keys!.split(","), raw: mark === "*" };
  });

// Where the command catalogue holds over the list: one more command, and the input-simulator
// command under its catalogue name.
const RENAMED: Record<string, string> = { initialize_keysynth: "initialize_inputsim" };
// And the per-key setting commands beyond the fixed list.
const ADDED = [
  "estimate_cloud_tokens",
  "change_dictation_streaming_enabled_setting",
  "change_consent_notice_enabled_setting",
  "change_consent_notice_message_setting",
  "change_consent_notice_pin_in_meet_setting",
  "change_autorecord_mode_setting",
  "change_autorecord_impromptu_setting",
  "change_autorecord_default_folder_setting",
  "change_autorecord_account_folders_setting",
  "change_calendar_auto_join_setting",
  "change_calendar_auto_record_filters_setting",
  "change_paste_delay_ms_setting",
  "list_folder_children",
  "get_meeting_folders_sessions",
];

const camel = (name: string) => name.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());

type Method = (...args: unknown[]) => Promise<unknown>;

function recording(answer: (cmd: string) => Promise<unknown>) {
  const calls: { cmd: string; args: Record<string, unknown> | undefined }[] = [];
  const bound = bindCommands((cmd, args) => {
    calls.push({ cmd, args });
    return answer(cmd);
  }) as unknown as Record<string, Method>;
  return { bound, calls };
}

const expected = EXPECTED.map((e) => ({ ...e, command: RENAMED[e.command] ?? e.command }));

describe("binding object", () => {
  it("has exactly the listed methods", () => {
    const { bound } = recording(() => Promise.resolve(null));
    const names = Object.keys(bound).sort();
    const wanted = [...expected.map((e) => camel(e.command)), ...ADDED.map(camel)].sort();
    expect(names).toEqual(wanted);
  });

  it("sends each command by name with its positional parameters under their keys", async () => {
    const { bound, calls } = recording(() => Promise.resolve(null));
    for (const e of expected) {
      const values = e.keys.map((k, i) => `${k}#${i}`);
      await bound[camel(e.command)]!(...values).catch(() => undefined);
      const call = calls.at(-1)!;
      expect(call.cmd).toBe(e.command);
      if (e.keys.length === 0) expect(call.args).toBeUndefined();
      else {
        expect(Object.keys(call.args!)).toEqual(e.keys);
        expect(Object.values(call.args!)).toEqual(values);
      }
    }
    // Every method makes exactly one call.
    expect(calls).toHaveLength(expected.length);
  });

  it("wraps results and failures in the envelope, except the marked methods", async () => {
    for (const e of expected) {
      const method = camel(e.command);
      const args = e.keys.map(() => null);
      const ok = recording(() => Promise.resolve(7)).bound[method]!;
      const fail = recording(() => Promise.reject("Failed to do it: because")).bound[method]!;
      if (e.raw) {
        // The result itself (nothing for a method whose handler has no result).
        await expect(ok(...args)).resolves.toBeOneOf([7, undefined]);
        await expect(fail(...args)).rejects.toBe("Failed to do it: because");
      } else {
        await expect(ok(...args)).resolves.toEqual({ status: "ok", data: 7 });
        await expect(fail(...args)).resolves.toEqual({ status: "error", error: "Failed to do it: because" });
      }
    }
  });

  it.each([
    ["a TypeError", new TypeError("x is not a function")],
    ["a RangeError", new RangeError("too deep")],
  ])("rethrows %s from wrapped and marked methods alike", async (_name, error) => {
    const { bound } = recording(() => Promise.reject(error));
    await expect(bound.getAppSettings!()).rejects.toBe(error);
    await expect(bound.isAuthenticated!()).rejects.toBe(error);
  });

  it("puts a structured refusal into the envelope as its JSON text", async () => {
    const { bound } = recording(() => Promise.reject({ code: 403, message: "not allowed" }));
    await expect(bound.getAppSettings!()).resolves.toEqual({
      status: "error",
      error: '{"code":403,"message":"not allowed"}',
    });
  });

  it("sends the whole session record under the single key session", async () => {
    const { bound, calls } = recording(() => Promise.resolve(null));
    const session = { access_token: "a", refresh_token: null, expires_at: null, user: { id: "u" } };
    await bound.setAuthSession!(session);
    expect(calls[0]).toEqual({ cmd: "set_auth_session", args: { session } });
  });

  it("rejects with a runtime error outside the desktop shell", async () => {
    await expect(commands.getAppSettings()).rejects.toBeInstanceOf(TypeError);
  });
});
