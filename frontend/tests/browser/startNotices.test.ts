// What the real program found at start and must tell the person, said on the main page although
// the page was not there yet when the program said it: a stored sign-in it could not read, a
// dictation history it set aside, with the recordings it listed again, and a setting it could
// not read and set back to its default. Each is said once.
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { InvokeRecord } from "../support/bridge";
import { settle } from "./helpers";

const DATA = "data/com.vellumio.desktop";
const STORE = `${DATA}/settings_store.json`;

let bridge: Bridge | undefined;
afterEach(async () => {
  await bridge?.close();
  bridge = undefined;
});

const asked = (r: InvokeRecord) =>
  r.cmd === "plugin:event|emit" && (r.args as { event?: string }).event === "start-notices-wanted" && r.reply !== undefined;

it.each([
  {
    language: "en",
    recordings: 2,
    texts: [
      "Your sign-in could not be read",
      "You are signed out for now. Your meetings and notes are kept as they were: sign in again to see them.",
      "Dictation history could not be read",
      "It was set aside as history.db.corrupt-",
      "and begun anew. 2 recordings are listed again in the dictation history, to play, transcribe again or delete.",
      "Some settings could not be read",
      "They are back to their defaults: ",
    ],
  },
  {
    language: "en",
    recordings: 1,
    texts: ["and begun anew. 1 recording is listed again in the dictation history, to play, transcribe again or delete."],
  },
  {
    language: "de",
    recordings: 0,
    texts: [
      "Deine Anmeldung konnte nicht gelesen werden",
      "Melde dich erneut an, um sie zu sehen.",
      "Der Diktatverlauf konnte nicht gelesen werden",
      "beiseitegelegt und neu begonnen.",
      "Einige Einstellungen konnten nicht gelesen werden",
    ],
  },
])("$language, $recordings recording(s) left without an entry", async ({ language, recordings, texts }) => {
  const files: Record<string, string> = {
    [`${DATA}/supabase-auth.json`]: "[1, 2]",
    [`${DATA}/users/anon/history.db`]: "\u0001".repeat(5000),
    // A zoom that is no number: the one setting set back to its default.
    [STORE]: JSON.stringify({ settings: { app_language: language, ui_zoom: "big" } }),
  };
  for (let i = 0; i < recordings; i++) files[`${DATA}/users/anon/recordings/vellumio-176700000${i}.wav`] = `RIFF ${i}`;
  bridge = await Bridge.start({ files });
  const main = await bridge.open("main");
  const toasts = main.page.locator("[data-sonner-toast]");
  for (const text of texts) {
    await expect.poll(async () => (await toasts.allTextContents()).some((t) => t.includes(text)), { timeout: 60_000 }).toBe(true);
  }
  // The history toast counts what was listed, and carries no count when nothing was.
  const all = (await toasts.allTextContents()).join("\n");
  if (recordings === 0) expect(all).not.toMatch(/\d+ (recording|Aufnahme)/);
  // The settings toast names what was reset (the zoom among the settings this short record
  // lacks) and where the file as it was is kept.
  if (language === "en") {
    expect(all).toMatch(/They are back to their defaults: [a-z_, ]*\bui_zoom\b[a-z_, ]*\. The settings file as it was is kept at \S+\/settings_store\.json\.bak-\d{8}T\d{6}Z\./);
  }
  // The three toasts stay until closed.
  await expect.poll(() => toasts.count()).toBe(3);
  expect(main.errors).toEqual([]);

  // A page opened again is told nothing more: the notices were given out.
  await main.page.reload();
  await expect.poll(() => bridge!.calls("plugin:event|emit").filter(asked).length, { timeout: 60_000 }).toBe(2);
  // Anything the program sent for the second ask is printed before its answer to the next call.
  await bridge.program.call("get_app_settings");
  await settle(main.page);
  expect(await main.page.locator("[data-sonner-toast]").count()).toBe(0);
  // The program said each notice twice: at its start, to no page, and when the page asked.
  for (const event of ["sign-in-unreadable", "database-set-aside", "settings-reset"]) {
    expect(bridge.program.lines.filter((l) => l.event === event).length, event).toBe(2);
  }
});
