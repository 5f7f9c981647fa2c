// The templates section of the main window against the real program: edits, new templates,
// resets and deletes land in the vault's template files; the in-use toggles land in the
// settings and outlive a restart.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import type { Json } from "../support/program";

const TEMPLATES = "data/com.vellumio.desktop/users/anon/vault/.templates";
const BUILTIN = "builtin_dictation_cleanup";

let bridge: Bridge | null = null;
afterEach(async () => {
  await bridge?.close();
  bridge = null;
});

async function start(): Promise<Bridge> {
  bridge = await Bridge.start();
  await bridge.program.call("mark_onboarding_completed");
  // Past the first-run invitation to the tours, which would stand over the page.
  await bridge.program.call("mark_home_guide_seen");
  return bridge;
}

async function openTemplates(b: Bridge): Promise<BridgePage> {
  const main = await b.open("main");
  await main.page.getByTestId("frame").waitFor();
  await main.page.getByTestId("sidebar-templates").click();
  await main.page.getByTestId("templates-view").waitFor();
  return main;
}

const templateFile = (b: Bridge, id: string) => path.join(b.program.home, TEMPLATES, `${id}.md`);
const row = (main: BridgePage, id: string) => main.page.locator(`[data-testid="templates-row"][data-template-id="${id}"]`);

type Template = { id: string; name: string; system_prompt: string; default_prompt: string; session_kinds: string; output_type: string; is_builtin: boolean };
const stored = async (b: Bridge, id: string) => (await b.program.call("get_processing_template", { templateId: id })) as Template | null;

it("saves an edit of a built-in to its file and resets it to the shipped prompt", async () => {
  const b = await start();
  const shipped = (await stored(b, BUILTIN))!;
  const main = await openTemplates(b);
  await main.page.getByTestId("templates-tab-dictation").click();
  await row(main, BUILTIN).click();
  const prompt = main.page.getByTestId("templates-bodyPrompt");
  expect(await prompt.inputValue()).toBe(shipped.system_prompt);
  expect(await main.page.getByTestId("templates-delete").count()).toBe(0);

  await prompt.fill("Only fix the spelling of what I said.");
  await main.page.getByTestId("templates-save").click();
  await expect.poll(() => readFileSync(templateFile(b, BUILTIN), "utf8")).toContain("Only fix the spelling of what I said.");
  const edited = (await stored(b, BUILTIN))!;
  expect(edited).toMatchObject({ id: BUILTIN, session_kinds: shipped.session_kinds, output_type: shipped.output_type, is_builtin: true });

  await main.page.getByTestId("templates-reset").click();
  await expect.poll(() => prompt.inputValue()).toBe(shipped.system_prompt);
  expect((await stored(b, BUILTIN))!.system_prompt).toBe(shipped.system_prompt);
  expect(readFileSync(templateFile(b, BUILTIN), "utf8")).not.toContain("Only fix the spelling");
});

it("creates a dictation template under a fresh id, refuses a blank name and deletes after asking", async () => {
  const b = await start();
  const main = await openTemplates(b);
  await main.page.getByTestId("templates-tab-dictation").click();
  await main.page.getByTestId("templates-new").click();
  await main.page.getByTestId("templates-bodyPrompt").fill("Write it as a haiku.");
  await main.page.getByTestId("templates-save").click();
  expect(await main.page.getByTestId("templates-error").textContent()).toBe("Give your template a name before saving.");
  expect(b.calls("save_processing_template")).toEqual([]);

  await main.page.getByTestId("templates-name").fill("  Haiku  ");
  await main.page.getByTestId("templates-save").click();
  await main.page.getByTestId("templates-delete").waitFor();
  const saved = b.calls("save_processing_template")[0]!.args as { template: Template };
  const id = saved.template.id;
  expect(id).toMatch(/^tpl_dictation_[0-9a-z]+_[0-9a-z]{5}$/);
  expect(await stored(b, id)).toMatchObject({
    name: "Haiku",
    system_prompt: "Write it as a haiku.",
    default_prompt: "Write it as a haiku.",
    session_kinds: "dictation",
    output_type: "freeform",
    is_builtin: false,
  });
  expect(existsSync(templateFile(b, id))).toBe(true);
  await row(main, id).waitFor();

  // No answer queued: the question is declined and nothing goes.
  await main.page.getByTestId("templates-delete").click();
  const asked = await b.waitForInvoke((r) => r.cmd === "plugin:dialog|ask" && r.reply !== undefined);
  expect((asked.args as { message: string }).message).toBe('Delete "Haiku"? This can\'t be undone.');
  expect(existsSync(templateFile(b, id))).toBe(true);
  b.program.sendLine({ shell_answer: "dialog", value: true as Json });
  await main.page.getByTestId("templates-delete").click();
  await row(main, id).waitFor({ state: "detached" });
  await main.page.getByTestId("templates-empty").waitFor();
  expect(existsSync(templateFile(b, id))).toBe(false);
  expect(await stored(b, id)).toBeNull();
});

it("marks templates in use in the settings, and the marks outlive a restart", async () => {
  const b = await start();
  let main = await openTemplates(b);
  // No meeting defaults set: the first built-in bundle is the one in use.
  await expect.poll(() => row(main, "builtin_default_meeting_bundle").getAttribute("data-in-use")).toBe("true");

  await main.page.getByTestId("templates-tab-dictation").click();
  await row(main, "builtin_email").getByTestId("templates-use").click();
  await expect.poll(() => row(main, "builtin_email").getAttribute("data-in-use")).toBe("true");
  // The toggle does not open the row.
  expect(await main.page.getByTestId("templates-empty").count()).toBe(1);

  expect(await b.restartProgram()).toBe(0);
  const settings = (await b.program.call("get_app_settings")) as { dictation_processing_template_id: string | null };
  expect(settings.dictation_processing_template_id).toBe("builtin_email");
  await main.page.close();
  main = await openTemplates(b);
  await main.page.getByTestId("templates-tab-dictation").click();
  await expect.poll(() => row(main, "builtin_email").getAttribute("data-in-use")).toBe("true");

  // Clicking the template in use unsets it.
  await row(main, "builtin_email").getByTestId("templates-use").click();
  await expect.poll(() => row(main, "builtin_email").getAttribute("data-in-use")).toBe("false");
  await expect
    .poll(async () => ((await b.program.call("get_app_settings")) as { dictation_processing_template_id: string | null }).dictation_processing_template_id)
    .toBeNull();
});

it("opens a meeting bundle with its three prompts and saves a new bundle as three templates", async () => {
  const b = await start();
  const main = await openTemplates(b);
  const bundles = (await b.program.call("list_meeting_template_bundles")) as { id: string; title_template_id: string }[];
  const builtin = bundles[0]!;
  const title = (await stored(b, builtin.title_template_id))!;
  await row(main, builtin.id).click();
  await expect.poll(() => main.page.getByTestId("templates-titlePrompt").inputValue()).toBe(title.system_prompt);
  // A built-in bundle is neither deleted nor reset from here.
  expect(await main.page.getByTestId("templates-delete").count()).toBe(0);
  expect(await main.page.getByTestId("templates-reset").count()).toBe(0);

  await main.page.getByTestId("templates-new").click();
  await main.page.getByTestId("templates-name").fill("Standup");
  await main.page.getByTestId("templates-titlePrompt").fill("  Name the standup by its date.  ");
  await main.page.getByTestId("templates-summaryPrompt").fill("List what each person did.");
  await main.page.getByTestId("templates-actionItemsPrompt").fill("List the blockers.");
  await main.page.getByTestId("templates-save").click();
  await main.page.getByTestId("templates-delete").waitFor();
  expect(b.calls("save_meeting_template_bundle").map((c) => c.args)).toEqual([
    {
      input: {
        id: null,
        name: "Standup",
        description: "",
        title_prompt: "Name the standup by its date.",
        summary_prompt: "List what each person did.",
        action_items_prompt: "List the blockers.",
      },
    },
  ]);
  const saved = ((await b.program.call("list_meeting_template_bundles")) as { id: string; name: string; title_template_id: string }[]).find(
    (x) => x.name === "Standup",
  )!;
  expect(readFileSync(templateFile(b, saved.title_template_id), "utf8")).toContain("Name the standup by its date.");
  expect(await main.page.getByTestId("templates-summaryPrompt").inputValue()).toBe("List what each person did.");
});

it("deleting the meeting bundle or the dictation template in use leaves the settings on prompts that exist", async () => {
  const b = await start();
  const main = await openTemplates(b);
  type Settings = {
    default_meeting_title_template_id: string | null;
    default_meeting_summary_template_id: string | null;
    default_meeting_action_items_template_id: string | null;
    dictation_processing_template_id: string | null;
  };
  const settings = async () => (await b.program.call("get_app_settings")) as Settings;
  const meetingIds = (s: Settings) => [s.default_meeting_title_template_id, s.default_meeting_summary_template_id, s.default_meeting_action_items_template_id];

  await main.page.getByTestId("templates-new").click();
  await main.page.getByTestId("templates-name").fill("Standup");
  await main.page.getByTestId("templates-summaryPrompt").fill("List what each person did.");
  await main.page.getByTestId("templates-save").click();
  await main.page.getByTestId("templates-delete").waitFor();
  const bundles = (await b.program.call("list_meeting_template_bundles")) as { id: string; name: string; is_builtin: boolean; title_template_id: string; summary_template_id: string; action_items_template_id: string }[];
  const standup = bundles.find((x) => x.name === "Standup")!;
  const builtin = bundles.find((x) => x.is_builtin)!;
  await row(main, standup.id).getByTestId("templates-use").click();
  await expect.poll(async () => meetingIds(await settings())).toEqual([standup.title_template_id, standup.summary_template_id, standup.action_items_template_id]);

  b.program.sendLine({ shell_answer: "dialog", value: true as Json });
  await main.page.getByTestId("templates-delete").click();
  await row(main, standup.id).waitFor({ state: "detached" });
  // The meetings go back to the built-in bundle, shown in use.
  await expect.poll(async () => meetingIds(await settings())).toEqual([builtin.title_template_id, builtin.summary_template_id, builtin.action_items_template_id]);
  await expect.poll(() => row(main, builtin.id).getAttribute("data-in-use")).toBe("true");
  for (const id of meetingIds(await settings())) expect(await stored(b, id!)).not.toBeNull();

  // A dictation template of one's own, in use, then deleted: dictation goes back to none.
  await main.page.getByTestId("templates-tab-dictation").click();
  await main.page.getByTestId("templates-new").click();
  await main.page.getByTestId("templates-name").fill("Haiku");
  await main.page.getByTestId("templates-bodyPrompt").fill("Write it as a haiku.");
  await main.page.getByTestId("templates-save").click();
  await main.page.getByTestId("templates-delete").waitFor();
  const haiku = (b.calls("save_processing_template").at(-1)!.args as { template: Template }).template.id;
  await row(main, haiku).getByTestId("templates-use").click();
  await expect.poll(async () => (await settings()).dictation_processing_template_id).toBe(haiku);
  b.program.sendLine({ shell_answer: "dialog", value: true as Json });
  await main.page.getByTestId("templates-delete").click();
  await row(main, haiku).waitFor({ state: "detached" });
  await expect.poll(async () => (await settings()).dictation_processing_template_id).toBeNull();
});
