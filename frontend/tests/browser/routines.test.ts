// The routines section against the real program: a routine made in the editor lands in its file
// with the cron the When block built; export and import go through the shell's file dialogs; an
// import is stored paused and opens with its access shown first; deletes ask first.
import { createServer } from "node:http";
import type { Server } from "node:http";
import type { AddressInfo } from "node:net";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import type { Json } from "../support/program";

const ROUTINES = "data/com.vellumio.desktop/users/anon/vault/.routines";

let bridge: Bridge | null = null;
let receiver: Server | null = null;
afterEach(async () => {
  await bridge?.close();
  bridge = null;
  await new Promise<void>((resolve) => (receiver ? receiver.close(() => resolve()) : resolve()));
  receiver = null;
});

async function openRoutines(): Promise<{ b: Bridge; main: BridgePage }> {
  const b = await Bridge.start();
  bridge = b;
  await b.program.call("mark_onboarding_completed");
  // Past the first-run invitation to the tours, which would stand over the page.
  await b.program.call("mark_home_guide_seen");
  const main = await b.open("main");
  await main.page.getByTestId("frame").waitFor();
  await main.page.getByTestId("sidebar-routines").click();
  await main.page.getByTestId("routines-view").waitFor();
  return { b, main };
}

const routineFile = (b: Bridge, id: string) => path.join(b.program.home, ROUTINES, id, "routine.md");
const storedIds = (b: Bridge) => (existsSync(path.join(b.program.home, ROUTINES)) ? readdirSync(path.join(b.program.home, ROUTINES)).sort() : []);
const row = (main: BridgePage, id: string) => main.page.locator(`[data-testid="routine-row"][data-routine-id="${id}"]`);
// The frontmatter block of a routine file, without its delimiters.
const frontmatterOf = (text: string) => text.split(/^---$/m)[1]!;

async function chooseNew(main: BridgePage, entry: string): Promise<void> {
  await main.page.getByTestId("routines-new").click();
  await main.page.getByRole("menuitem", { name: entry }).click();
}

async function newRoutine(main: BridgePage, entry: string): Promise<void> {
  await chooseNew(main, entry);
  await main.page.getByTestId("routine-editor").waitFor();
}

// The list again, after routines were made behind the page's back.
async function showList(main: BridgePage, id: string): Promise<void> {
  await main.page.reload();
  await main.page.getByTestId("frame").waitFor();
  await main.page.getByTestId("sidebar-routines").click();
  await row(main, id).waitFor();
}

async function saveRoutine(b: Bridge, frontmatter: Record<string, Json>, instructions: string): Promise<string> {
  const saved = (await b.program.call("save_routine", { frontmatter: { id: "", trigger: { kind: "manual" }, ...frontmatter }, instructions })) as {
    frontmatter: { id: string };
  };
  return saved.frontmatter.id;
}

it("creates a weekday routine from a blank editor, blocked while a placeholder is left", async () => {
  const { b, main } = await openRoutines();
  await main.page.getByTestId("routines-empty").waitFor();
  await newRoutine(main, "Blank routine Start from an empty editor");
  const save = main.page.getByTestId("routine-save");
  expect(await save.textContent()).toBe("Create routine");
  await main.page.getByTestId("routine-name").fill("Standup digest");
  await main.page.getByTestId("routine-trigger").selectOption({ label: "On chosen weekdays" });
  await main.page.getByTestId("routine-time-hour").selectOption("9");
  await main.page.getByTestId("routine-time-minute").selectOption("30");
  // Monday to Friday are ticked by the mode itself.
  for (const d of [0, 1, 2, 3, 4, 5, 6]) {
    expect(await main.page.getByTestId(`routine-day-${d}`).getAttribute("aria-pressed")).toBe(String(d >= 1 && d <= 5));
  }
  expect(await main.page.getByTestId("routine-when-summary").textContent()).toMatch(/^→ Weekdays at 9:30 AM, /);

  const instructions = main.page.getByTestId("routine-instructions");
  await instructions.fill("Collect what each person said about [topic] yesterday.");
  expect(await main.page.getByTestId("routine-placeholders").textContent()).toBe("Replace [topic] before saving.");
  expect(await save.isDisabled()).toBe(true);
  await instructions.fill("Collect what each person said yesterday, one line each.");
  expect(await save.isDisabled()).toBe(false);
  await save.click();

  await row(main, "standup-digest").waitFor();
  expect(await row(main, "standup-digest").getByTestId("routine-row-meta").textContent()).toMatch(/^Weekdays at 9:30 AM · next in \d+[smhd] · read only$/);
  const frontmatter = frontmatterOf(readFileSync(routineFile(b, "standup-digest"), "utf8"));
  expect(frontmatter).toContain("\ntrigger:\n  kind: schedule\n");
  expect(frontmatter).toContain("\nschedule: 30 9 * * 1-5\n");
  expect(b.calls("save_routine")).toHaveLength(1);
});

it("saves a routine moved from a shortcut to a daily time, without the shortcut it no longer shows", async () => {
  const { b, main } = await openRoutines();
  await newRoutine(main, "Blank routine Start from an empty editor");
  await main.page.getByTestId("routine-name").fill("Desk check");
  await main.page.getByTestId("routine-trigger").selectOption({ label: "Only when I ask" });
  await main.page.getByTestId("routine-shortcut").fill("ctrl+alt+1");
  await main.page.getByTestId("routine-trigger").selectOption({ label: "Every day" });
  expect(await main.page.getByTestId("routine-shortcut").count()).toBe(0);
  await main.page.getByTestId("routine-instructions").fill("Tell me what is on my desk today.");
  await main.page.getByTestId("routine-save").click();

  await row(main, "desk-check").waitFor();
  expect(await main.page.getByTestId("routines-error").count()).toBe(0);
  const frontmatter = frontmatterOf(readFileSync(routineFile(b, "desk-check"), "utf8"));
  expect(frontmatter).toContain("\nschedule: 0 8 * * *\n");
  expect(frontmatter).toContain("\nshortcut: null\n");
});

it("exports a routine and imports it back paused, with its access shown first", async () => {
  const { b, main } = await openRoutines();
  const id = await saveRoutine(
    b,
    { display_name: "Night shift", trigger: { kind: "schedule" }, schedule: "0 22 * * *", timezone: "Europe/Berlin", sandbox: "unrestricted", trust: "approval" },
    "Tidy the downloads folder.",
  );
  await showList(main, id);

  const target = path.join(b.program.home, "night-shift-export.md");
  b.program.sendLine({ shell_answer: "dialog", value: target });
  await row(main, id).getByTestId("routine-row-menu").click();
  await main.page.getByRole("menuitem", { name: "Export…" }).click();
  await expect.poll(() => existsSync(target)).toBe(true);
  const saveDialog = b.calls("plugin:dialog|save")[0]!.args as { options: { defaultPath: string; filters: { name: string; extensions: string[] }[] } };
  expect(saveDialog.options).toMatchObject({ defaultPath: `${id}.md`, filters: [{ name: "Routine", extensions: ["md"] }] });
  const exported = readFileSync(target, "utf8");
  expect(exported).toBe(readFileSync(routineFile(b, id), "utf8"));

  b.program.sendLine({ shell_answer: "dialog", value: target });
  await newRoutine(main, "Import from file…");
  const notice = main.page.getByTestId("routine-imported");
  expect(await notice.textContent()).toContain("Unrestricted · Approval");
  // The notice comes before everything else the editor shows.
  expect(await main.page.locator(".routine-editor > :nth-child(2)").getAttribute("data-testid")).toBe("routine-imported");
  expect(await main.page.getByTestId("routine-save").textContent()).toBe("Save changes");

  const copy = storedIds(b).find((x) => x !== id)!;
  expect(storedIds(b)).toEqual([id, copy].sort());
  const imported = readFileSync(routineFile(b, copy), "utf8");
  const normal = (text: string) => text.replace(/^id: .*$/m, "id: X").replace(/^enabled: .*$/m, "enabled: X");
  expect(normal(frontmatterOf(imported))).toBe(normal(frontmatterOf(exported)));
  expect(imported).toMatch(/^enabled: false$/m);
  expect(imported.split(/^---$/m)[2]).toBe(exported.split(/^---$/m)[2]);

  await main.page.getByTestId("routine-back").click();
  expect(await row(main, copy).getAttribute("data-status")).toBe("paused");
  expect(await row(main, id).getAttribute("data-status")).toBe("active");
});

it("shows the back end's words for a file that is no routine and changes nothing", async () => {
  const { b, main } = await openRoutines();
  const id = await saveRoutine(b, { display_name: "Keeper" }, "Say hello.");
  await showList(main, id);
  const file = path.join(b.program.home, "notes.md");
  writeFileSync(file, "just some notes\n");
  b.program.sendLine({ shell_answer: "dialog", value: file });
  await chooseNew(main, "Import from file…");
  await main.page.getByTestId("routines-error").waitFor();
  expect(await main.page.getByTestId("routines-error").textContent()).toBe("That file is not a routine: missing leading --- frontmatter delimiter");
  expect(await main.page.getByTestId("routine-editor").count()).toBe(0);
  expect(storedIds(b)).toEqual([id]);
  // A cancelled dialog does nothing at all.
  await chooseNew(main, "Import from file…");
  await expect.poll(() => b.calls("plugin:dialog|open").length).toBe(2);
  expect(b.calls("import_routine")).toHaveLength(1);
});

it("asks before deleting, and Cancel keeps the routine", async () => {
  const { b, main } = await openRoutines();
  const id = await saveRoutine(b, { display_name: "Weekly review", trigger: { kind: "schedule" }, schedule: "0 16 * * 5" }, "Look back over the week.");
  await showList(main, id);
  expect(await row(main, id).getByTestId("routine-row-meta").textContent()).toMatch(/^Fridays at 4:00 PM · /);

  const openDelete = async () => {
    await row(main, id).getByTestId("routine-row-menu").click();
    await main.page.getByRole("menuitem", { name: "Delete routine" }).click();
    await main.page.getByTestId("routine-delete-dialog").waitFor();
  };
  await openDelete();
  expect(await main.page.getByRole("dialog").locator(".dialog-title").textContent()).toBe("Delete “Weekly review”?");
  expect(await main.page.getByTestId("routine-delete-dialog").textContent()).toBe("It stops immediately, and its 0 runs go with it.");
  await main.page.getByTestId("routine-delete-cancel").click();
  expect(b.calls("delete_routine")).toEqual([]);
  expect(existsSync(routineFile(b, id))).toBe(true);

  await openDelete();
  await main.page.getByTestId("routine-delete-confirm").click();
  await main.page.getByTestId("routines-empty").waitFor();
  expect(existsSync(routineFile(b, id))).toBe(false);
});

it("checks a webhook destination in the editor and sends a test to a loopback receiver", async () => {
  const bodies: string[] = [];
  receiver = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      bodies.push(body);
      res.end("got it");
    });
  });
  await new Promise<void>((resolve) => receiver!.listen(0, "127.0.0.1", resolve));
  const port = (receiver.address() as AddressInfo).port;

  const { main } = await openRoutines();
  await newRoutine(main, "Set up a webhook POST meetings to a URL, no model");
  await main.page.getByTestId("routine-name").fill("Push");
  const url = main.page.getByTestId("routine-url");
  const message = main.page.getByTestId("routine-url-message");
  const save = main.page.getByTestId("routine-save");
  for (const [text, shown] of [
    ["", "Paste the URL your receiver gave you. https, or http on localhost."],
    ["http://10.0.0.5/hook", "Plain http is only allowed on localhost. Use https."],
    ["not a url", "That isn't a URL Vellumio can post to."],
  ] as const) {
    await url.fill(text);
    expect(await message.textContent()).toBe(shown);
    expect(await save.isDisabled()).toBe(true);
  }
  await url.fill(`http://127.0.0.1:${port}/hook`);
  expect(await message.count()).toBe(0);
  expect(await save.isDisabled()).toBe(false);
  expect(JSON.parse((await main.page.getByTestId("routine-payload-example").textContent())!)).toMatchObject({
    event: "meeting.ended",
    routine: { name: "Push" },
    data: { meeting: {}, summary: expect.any(String), action_items: [{ text: expect.any(String) }], attendees: [{ email: expect.any(String) }] },
  });

  await main.page.getByTestId("routine-send-test").click();
  await main.page.getByTestId("routine-test-result").waitFor();
  expect(await main.page.getByTestId("routine-test-result").locator("p").first().textContent()).toBe("status · 200 · unsigned · accepted");
  expect(bodies).toHaveLength(1);
  expect(JSON.parse(bodies[0]!)).toMatchObject({ event: "meeting.ended", test: true, routine: { name: "Push" } });

  await save.click();
  await row(main, "push").waitFor();
  expect(await row(main, "push").getByTestId("routine-row-what").textContent()).toBe(`POST → 127.0.0.1:${port}`);
  expect(await row(main, "push").getByTestId("routine-row-meta").textContent()).toBe("after a meeting ends");
});

it("pauses, resumes and duplicates from the row; a paused row is collapsed", async () => {
  const { b, main } = await openRoutines();
  const id = await saveRoutine(b, { display_name: "Morning notes", trigger: { kind: "schedule" }, schedule: "0 8 * * *" }, "List yesterday's notes.");
  await showList(main, id);
  const r = row(main, id);
  expect(await r.getByTestId("routine-row-what").textContent()).toBe("List yesterday's notes.");

  await r.getByTestId("routine-row-enabled").click();
  await expect.poll(() => r.getAttribute("data-status")).toBe("paused");
  await expect.poll(() => readFileSync(routineFile(b, id), "utf8")).toMatch(/^enabled: false$/m);
  // Only the name, the meta line and the switch are left.
  expect(await r.getByTestId("routine-row-what").count()).toBe(0);
  expect(await r.getByTestId("routine-row-menu").count()).toBe(0);
  expect(b.calls("set_routine_enabled").map((c) => c.args)).toEqual([{ id, enabled: false }]);

  await r.getByTestId("routine-row-enabled").click();
  await expect.poll(() => r.getAttribute("data-status")).toBe("active");
  await r.getByTestId("routine-row-menu").click();
  await main.page.getByRole("menuitem", { name: "Duplicate" }).click();
  await main.page.getByText("Duplicated as “Morning notes copy”, paused.").waitFor();
  const copy = storedIds(b).find((x) => x !== id)!;
  await expect.poll(() => row(main, copy).getAttribute("data-status")).toBe("paused");
  expect(await main.page.getByTestId("routines-filter-paused").textContent()).toBe("Paused 1");
  expect(await main.page.getByTestId("routines-group-active").locator("h2").textContent()).toBe("Active · 1");

  await r.getByTestId("routine-row-menu").click();
  await main.page.getByRole("menuitem", { name: "Pause" }).click();
  await expect.poll(() => r.getAttribute("data-status")).toBe("paused");
  await main.page.getByTestId("routines-filter-active").click();
  await main.page.getByTestId("routines-nothing").waitFor();
});

it("opens a gallery template in the editor, blocked until its placeholder is replaced", async () => {
  const { b, main } = await openRoutines();
  await chooseNew(main, "From a template 10 starting points, ready to edit");
  await main.page.getByTestId("routines-gallery").waitFor();
  await main.page.getByTestId("routines-gallery-tab-mac").click();
  expect(await main.page.getByTestId("routines-gallery-empty").textContent()).toBe("No templates in this category yet.");
  await main.page.getByTestId("routines-gallery-tab-notes").click();
  await main.page.locator('[data-template="news-watch"]').dblclick();
  await main.page.getByTestId("routine-editor").waitFor();
  expect(await main.page.getByTestId("routine-name").inputValue()).toBe("News watch");
  expect(await main.page.getByTestId("routine-when-summary").textContent()).toMatch(/^→ Daily at 9:00 AM, /);
  expect(await main.page.getByTestId("routine-placeholders").textContent()).toBe("Replace [topic] before saving.");
  const save = main.page.getByTestId("routine-save");
  expect(await save.isDisabled()).toBe(true);
  const instructions = main.page.getByTestId("routine-instructions");
  await instructions.fill((await instructions.inputValue()).replace("[topic]", "solar power"));
  // Its web search tools need a connection this computer does not have.
  expect(await main.page.getByTestId("routine-missing").textContent()).toContain("This routine reads from TAVILY.");
  expect(await save.isDisabled()).toBe(true);
  expect(b.calls("save_routine")).toEqual([]);
});

it("shows the composer's failure under it", async () => {
  const { b, main } = await openRoutines();
  await main.page.getByTestId("routines-empty").getByText("Every Friday afternoon", { exact: false }).click();
  await main.page.getByTestId("routines-composer-text").press("Control+Enter");
  await main.page.getByTestId("routines-composer-error").waitFor();
  const call = await b.waitForInvoke((r) => r.cmd === "draft_routine_from_prompt" && r.reply !== undefined);
  expect((call.args as { prompt: string }).prompt).toMatch(/^Every Friday afternoon, look at my calendar/);
  expect(await main.page.getByTestId("routines-composer-error").textContent()).toBe((call.reply as { err: string }).err);
});

it("stores a webhook's signing secret without ever showing it back", async () => {
  const { b, main } = await openRoutines();
  const id = await saveRoutine(
    b,
    { display_name: "Signed push", trigger: { kind: "meeting_ended" }, action: { kind: "webhook", url: "https://hooks.example.com/in", include: ["summary"] } },
    "",
  );
  await showList(main, id);
  await row(main, id).getByTestId("routine-row-name").click();
  await main.page.getByTestId("routine-secret").waitFor();
  const secret = "whsec_0123456789abcdefSECRET";
  await main.page.getByTestId("routine-secret").fill(secret);
  await main.page.getByTestId("routine-secret-store").click();
  const set = main.page.getByTestId("routine-secret-set");
  await set.waitFor();
  expect(await set.textContent()).toContain("deliveries carry an X-Vellumio-Signature header.");
  expect(await main.page.locator("body").textContent()).not.toContain(secret);
  expect(b.calls("set_webhook_secret").map((c) => c.args)).toEqual([{ routineId: id, secret }]);

  await main.page.getByTestId("routine-save").click();
  await row(main, id).waitFor();
  const file = readFileSync(routineFile(b, id), "utf8");
  expect(file).toMatch(new RegExp(`^  secret_ref: ${id}$`, "m"));
  expect(file).not.toContain(secret);
  expect(await b.program.call("webhook_has_secret", { routineId: id })).toBe(true);
});
