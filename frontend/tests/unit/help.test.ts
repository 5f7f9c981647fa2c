// The help entry: the problem report's text, its e-mail address, the widget key's form, the
// chat identity and the help store's transitions.
import { describe, expect, it } from "vitest";
import type { SupportDiagnostics } from "../../src/gen/types";
import { widgetKey } from "../../src/help/helpConfig";
import { useHelpStore } from "../../src/stores/helpStore";
import { composeReport, diagnosticsLines, mailtoAddress } from "../../src/help/reportText";
import type { ReportParts } from "../../src/help/reportText";
import { identityOf } from "../../src/help/support";

const D: SupportDiagnostics = {
  app_version: "1.11.16",
  os_name: "Linux",
  os_version: "6.1",
  os_edition: null,
  arch: "x86_64",
  cpu_brand: "Ryzen 7",
  total_memory_mb: 16000,
  locale: null,
  device_id: "dev-1",
  dictation_stt_provider_id: "local",
  meeting_stt_provider_id: "cloud",
  selected_model: "small",
  meeting_transcription_model: "",
  selected_microphone: null,
  microphone_permission: false,
  debug_mode: false,
};

const BLOCK = [
  "---",
  "App: 1.11.16",
  "OS: Linux 6.1 x86_64",
  "Device: Ryzen 7, 16000 MB",
  "Device ID: dev-1",
  "Dictation: local / small",
  "Meetings: cloud / small",
  "Microphone: default (permission: denied)",
].join("\n");

describe("problem report text", () => {
  const base: ReportParts = { topicText: null, description: "It froze.", diagnostics: null, log: null, logReference: null };
  it.each<[string, Partial<ReportParts>, string]>([
    ["the description alone, trimmed", { description: "  It froze.\n" }, "It froze."],
    ["no description and nothing else: empty", { description: "   " }, ""],
    ["a topic goes first", { topicText: "Sync ran into a problem" }, "Sync ran into a problem\n\nIt froze."],
    ["the diagnostics block follows", { diagnostics: D }, `It froze.\n\n${BLOCK}`],
    ["without a description the block stands alone", { description: "", diagnostics: D }, BLOCK],
    ["an attached log is fenced", { log: ["a", "b"] }, "It froze.\n\nRecent log:\n```\na\nb\n```"],
    ["an uploaded log is referenced instead of fenced", { log: ["a"], logReference: "https://api.example/support-log/abc" }, "It froze.\n\nLog: https://api.example/support-log/abc"],
    ["a log line with backticks cannot close the fence", { log: ["x ``` y"] }, "It froze.\n\nRecent log:\n````\nx ``` y\n````"],
    ["an empty log is left out", { log: [] }, "It froze."],
  ])("%s", (_, over, text) => {
    expect(composeReport({ ...base, ...over })).toBe(text);
  });

  it("writes the optional diagnostics lines only when they are set", () => {
    const full = diagnosticsLines({ ...D, os_edition: "Pro", locale: "de-DE", debug_mode: true, selected_microphone: "USB", microphone_permission: true, meeting_transcription_model: "large" });
    expect(full).toEqual([
      "App: 1.11.16",
      "OS: Linux 6.1 (Pro) x86_64",
      "Device: Ryzen 7, 16000 MB",
      "Device ID: dev-1",
      "Dictation: local / small",
      "Meetings: cloud / large",
      "Microphone: USB (permission: granted)",
      "Locale: de-DE",
      "Debug mode: on",
    ]);
  });

  it("encodes subject and body of the e-mail", () => {
    expect(mailtoAddress("support@example.org", "Vellumio problem report", "a & b\n?=#")).toBe(
      "mailto:support@example.org?subject=Vellumio%20problem%20report&body=a%20%26%20b%0A%3F%3D%23",
    );
  });
});

describe("help configuration and identity", () => {
  it("accepts only a key of 32 lower-case hexadecimal characters", () => {
    const key = "0123456789abcdef0123456789abcdef";
    expect([key, ` ${key} `, key.toUpperCase(), key.slice(1), `${key}0`, "", null, undefined].map(widgetKey)).toEqual([key, key, null, null, null, null, null, null]);
  });

  it("splits the full name into first word and rest, and resets a signed-out user", () => {
    const user = { id: "u1", email: "a@b.c", display_name: "Ada  King Lovelace", avatar_url: null, provider: null };
    expect(identityOf(user, D).user).toEqual({ id: "u1", email: "a@b.c", firstName: "Ada", lastName: "King Lovelace", avatarUrl: null });
    expect(identityOf({ ...user, display_name: "Ada" }, null).user).toMatchObject({ firstName: "Ada", lastName: null });
    const anonymous = identityOf(null, D);
    expect(anonymous.user).toBeNull();
    expect(anonymous.attributes).toMatchObject({ surface: "desktop", app_version: "1.11.16", device_id: "dev-1", microphone_permission: false });
  });
});

describe("help store", () => {
  it("opens with a topic, moves to the report, and clears the topic when the report closes", () => {
    const help = useHelpStore.getState();
    help.openHelp("sync");
    expect(useHelpStore.getState()).toMatchObject({ open: true, topic: "sync", reportOpen: false });
    help.openReport();
    expect(useHelpStore.getState()).toMatchObject({ open: false, topic: "sync", reportOpen: true });
    help.closeReport();
    expect(useHelpStore.getState()).toMatchObject({ open: false, topic: null, reportOpen: false });
    help.toggleHelp();
    expect(useHelpStore.getState().open).toBe(true);
    help.toggleHelp();
    expect(useHelpStore.getState()).toMatchObject({ open: false, topic: null });
  });
});
