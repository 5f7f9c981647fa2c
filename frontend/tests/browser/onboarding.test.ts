// The onboarding flow and the guided tours against the real program on a fresh data root: the
// projects step's starting points and name checks down to the vault's folder files and the
// stored intent, resuming at the saved step after a restart, the folders the program refuses,
// the Learn panel's progress with its reset, and the welcome step and a tour card in German.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { ModelFileStandIn } from "../support/modelFiles";
import type { ProgramOptions } from "../support/program";
import { openProgramDatabase } from "../support/database";

const USER = "data/com.vellumio.desktop/users/anon";
const STORE = "data/com.vellumio.desktop/settings_store.json";
const LOCALES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src/i18n/locales");

let bridge: Bridge | null = null;
const stopping: (() => Promise<void>)[] = [];
afterEach(async () => {
  await bridge?.close();
  bridge = null;
  for (const stop of stopping.splice(0)) await stop();
});

async function open(options: ProgramOptions = {}): Promise<BridgePage> {
  bridge = await Bridge.start(options);
  const main = await bridge.open("main");
  await main.page.getByTestId("onboarding").waitFor();
  return main;
}

const step = (main: BridgePage) => main.page.getByTestId("onboarding").getAttribute("data-step");
const chips = (main: BridgePage) => main.page.getByTestId("onboarding-folder").allTextContents();
const toasts = (main: BridgePage) => main.page.locator("[data-sonner-toast]").allTextContents();

function storedSetting(key: string): string | null {
  const db = openProgramDatabase(path.join(bridge!.program.home, USER, "meetings.db"), { readOnly: true });
  try {
    const row = db.prepare("SELECT value FROM settings WHERE key = ?").get(key) as { value: string } | undefined;
    return row?.value ?? null;
  } finally {
    db.close();
  }
}

const folderIndex = (name: string) => path.join(bridge!.program.home, USER, "vault/folders", name, "index.md");

async function addFolder(main: BridgePage, name: string): Promise<void> {
  const field = main.page.getByRole("textbox", { name: "Add a folder or project…" });
  await field.fill(name);
  await field.press("Enter");
}

it("creates the podcast folders with their icons and intent, after refusing names in the order it checks them", async () => {
  // The default speech model's download starts with the first choice; the stand-in holds it.
  const files = await ModelFileStandIn.start();
  stopping.push(() => files.stop());
  files.serveFile("parakeet-v3-int8.tar.gz", Buffer.alloc(4000, 1));
  files.holdAt(1000);
  const main = await open({ env: { VELLUMIO_API_URL: files.baseUrl() } });
  expect(await step(main)).toBe("welcome");
  await main.page.getByRole("button", { name: "Start setup" }).click();
  await main.page.getByTestId("onboarding-projects").waitFor();
  await main.page.getByRole("button", { name: "Continue with Inbox" }).waitFor();

  const refused: [string, string][] = [
    ["inbox", "Inbox already exists."],
    [".x", "Folder names can't start with a dot."],
    ["a/b", "Folder names can't contain slashes."],
  ];
  for (const [name, text] of refused) {
    await addFolder(main, name);
    await main.page.locator("[data-sonner-toast]", { hasText: text }).waitFor();
    // The name stays for the user to mend.
    expect(await main.page.getByRole("textbox", { name: "Add a folder or project…" }).inputValue()).toBe(name);
  }
  expect(await chips(main)).toEqual(["Inbox"]);

  await main.page.getByRole("button", { name: "Podcast and interviews" }).click();
  expect((await chips(main)).map((c) => c.replace("×", ""))).toEqual(["Inbox", "Episodes", "Guests", "Scripts", "Ideas"]);
  await files.sent;
  expect(files.requests[0]?.file).toBe("parakeet-v3-int8.tar.gz");
  await main.page.getByTestId("onboarding-model-strip").getByText("Getting the speech model ready").waitFor();

  await main.page.getByRole("button", { name: "Create my workspace" }).click();
  await main.page.getByTestId("onboarding-setup").waitFor();
  const expected: [string, string, string][] = [
    ["Episodes", "mic", "purple"],
    ["Guests", "users", "blue"],
    ["Scripts", "file-text", "gray"],
    ["Ideas", "lightbulb", "yellow"],
  ];
  expected.forEach(([name, icon, tint], i) => {
    const index = readFileSync(folderIndex(name), "utf8");
    expect(index).toContain(`icon:\n  kind: lucide\n  name: ${icon}\n  tint: ${tint}\nposition: ${i + 1}\n`);
  });
  const listed = (await bridge!.program.call("list_folders")) as { name: string; parent_id: string | null }[];
  expect(listed.filter((f) => f.parent_id === null).map((f) => f.name).sort()).toEqual(["Episodes", "Guests", "Ideas", "Inbox", "Scripts"]);
  expect(existsSync(folderIndex("Inbox"))).toBe(true);
  // Nothing of the refused names reached the vault.
  for (const name of [".x", "a", "b"]) expect(existsSync(path.join(bridge!.program.home, USER, "vault/folders", name))).toBe(false);
  expect(storedSetting("onboarding.intent")).toBe("podcast");
  expect(await toasts(main)).not.toContain("Some folders couldn't be created — you can add them later in the sidebar.");
  expect(main.errors).toEqual([]);
  files.release();
});

it("resumes at the saved step after the program and its page are closed mid-way", async () => {
  const main = await open();
  await main.page.getByRole("button", { name: "Start setup" }).click();
  await main.page.getByTestId("onboarding-projects").waitFor();
  await main.page.getByRole("button", { name: "Skip for now" }).click();
  await main.page.getByTestId("onboarding-setup").waitFor();
  await expect.poll(() => storedSetting("onboarding.step")).toBe("setup");
  expect(JSON.parse(storedSetting("onboarding.gaps") ?? "[]")).toEqual(["projects"]);

  await main.page.close();
  await bridge!.restartProgram();
  const again = await bridge!.open("main");
  await again.page.getByTestId("onboarding-setup").waitFor();
  expect(await step(again)).toBe("setup");
  // On Linux nothing is gated: no permission rows, and the step can be left at once.
  expect(await again.page.locator("[data-permission]").count()).toBe(0);
  await again.page.getByRole("button", { name: "Continue" }).click();
  await again.page.getByTestId("onboarding-proof").waitFor();
  expect(storedSetting("onboarding.step")).toBe("proof");
});

it("does not count a folder the program refuses as created", async () => {
  const main = await open();
  await main.page.getByRole("button", { name: "Start setup" }).click();
  await addFolder(main, "Clients");
  // A control character passes the page's checks; the program will not make a folder of it.
  await addFolder(main, "Bad\u0007name");
  expect((await chips(main)).map((c) => c.replace("×", ""))).toEqual(["Inbox", "Clients", "Bad\u0007name"]);
  const setup = bridge!.waitForInvoke((r) => r.cmd === "setup_workspace_folders");
  await main.page.getByRole("button", { name: "Create my workspace" }).click();
  const record = await setup;
  expect(record.args).toEqual({
    folders: [
      { name: "Clients", lucide: "folder", tint: "blue", position: 1 },
      { name: "Bad\u0007name", lucide: "folder", tint: "blue", position: 2 },
    ],
  });
  await main.page.locator("[data-sonner-toast]", { hasText: "Some folders couldn't be created — you can add them later in the sidebar." }).waitFor();
  // The step completes either way.
  await main.page.getByTestId("onboarding-setup").waitFor();
  expect(existsSync(folderIndex("Clients"))).toBe(true);
  expect(existsSync(path.join(bridge!.program.home, USER, "vault/folders", "Bad\u0007name"))).toBe(false);
});

it("keeps tour progress in the onboarding state and starts over from the first chapter after a reset", async () => {
  bridge = await Bridge.start();
  await bridge.program.call("mark_onboarding_completed");
  const main = await bridge.open("main");
  await main.page.getByTestId("frame").waitFor();
  // The first-run invitation, dismissed for good.
  await main.page.getByTestId("tour-invitation").waitFor();
  await main.page.getByRole("button", { name: "Not now" }).click();
  await expect.poll(async () => ((await bridge!.program.call("get_onboarding_state")) as { home_guide_seen_at: string | null }).home_guide_seen_at).not.toBeNull();

  const learn = main.page.getByTestId("learn-panel");
  await main.page.getByTestId("sidebar-learn").click();
  expect(await learn.getByTestId("learn-count").textContent()).toBe("0 of 7 complete");
  expect(await learn.locator(".learn-chapter").evaluateAll((els) => els.map((e) => e.getAttribute("data-chapter")))).toEqual([
    "core",
    "captureLink",
    "importFiles",
    "dictationSetup",
    "meetingSetup",
    "organiseVault",
    "routines",
  ]);
  expect(await learn.locator('[data-chapter="routines"] .learn-new').count()).toBe(1);

  await learn.locator('[data-chapter="organiseVault"]').click();
  const card = main.page.getByTestId("tour-card");
  await card.waitFor();
  expect(await main.page.getByTestId("tour-count").textContent()).toBe("1 / 2");
  expect(await main.page.evaluate(() => window.__vellumioStores.navigation.getState().currentSection)).toBe("vault");
  // The folder tree is found and the card stands beside it, not centred.
  await expect.poll(() => card.getAttribute("data-side")).not.toBe("center");
  await card.getByRole("button", { name: "Next" }).click();
  await card.getByRole("button", { name: "Done" }).click();
  await card.waitFor({ state: "detached" });
  await expect
    .poll(async () => Object.keys(((await bridge!.program.call("get_onboarding_state")) as { tour_progress: Record<string, string> }).tour_progress))
    .toEqual(["organiseVault"]);

  await main.page.getByTestId("sidebar-learn").click();
  expect(await learn.getByTestId("learn-count").textContent()).toBe("1 of 7 complete");
  expect(await learn.locator('[data-chapter="organiseVault"]').getAttribute("data-done")).toBe("true");
  await learn.getByRole("button", { name: "Reset progress" }).click();
  expect(await learn.getByTestId("learn-count").textContent()).toBe("0 of 7 complete");
  await expect
    .poll(async () => ((await bridge!.program.call("get_onboarding_state")) as { tour_progress: Record<string, string> }).tour_progress)
    .toEqual({});
  expect(await learn.getByRole("button", { name: "Reset progress" }).count()).toBe(0);
  // Chapter one again: the core tour from its first step.
  await learn.locator(".learn-chapter").first().click();
  expect(await main.page.getByTestId("tour").getAttribute("data-chapter")).toBe("core");
  expect(await main.page.getByTestId("tour-count").textContent()).toBe("1 / 7");
  await card.getByRole("button", { name: "Close" }).click();
  await card.waitFor({ state: "detached" });
  expect(main.errors).toEqual([]);
});

type Tree = { [key: string]: string | Tree };
const table = (code: string) => JSON.parse(readFileSync(path.join(LOCALES, `${code}.json`), "utf8")) as Tree;
const texts = (tree: Tree): string[] => Object.values(tree).flatMap((v) => (typeof v === "string" ? [v] : texts(v)));

// The sentences of the English table (the parts between placeholders and tags of two words or
// more) that no German text contains: any of them on a German screen is an untranslated text.
function englishOnly(): string[] {
  const german = texts(table("de")).join("\n");
  return texts(table("en"))
    .flatMap((text) => text.split(/\{\{[^}]*\}\}|<[^>]*>/))
    .map((part) => part.trim())
    .filter((part) => part.length >= 8 && /\s/.test(part) && !german.includes(part));
}

it("shows the welcome step and a tour card in German, with no sentence of the English table", async () => {
  const de = table("de") as { onboarding: { welcome: Tree; hero: Record<string, Tree>; tour: { invitation: Tree; chapters: Record<string, Tree>; steps: Record<string, Tree> } } };
  const english = englishOnly();
  // What the tiles showed before they had German texts.
  expect(english).toContain("Speak into any app.");
  bridge = await Bridge.start({ files: { [STORE]: JSON.stringify({ settings: { app_language: "de" } }) } });
  // The workspace's stored name is the user's data, shown as it is ("My Workspace" at first).
  const workspace = ((await bridge.program.call("get_workspace_identity")) as { name: string }).name;
  const leftInEnglish = async (page: BridgePage["page"]) => {
    const screen = (await page.locator("body").innerText()).replaceAll(workspace, "");
    return english.filter((sentence) => screen.includes(sentence));
  };
  const main = await bridge.open("main");
  await main.page.waitForFunction(() => document.documentElement.lang === "de");
  const welcome = main.page.getByTestId("onboarding-welcome");
  await welcome.getByRole("heading", { name: de.onboarding.welcome.title as string }).waitFor();
  expect(await welcome.locator("[data-tile]").count()).toBe(10);
  expect(await welcome.locator('[data-tile="routines"]').innerText()).toBe(`${de.onboarding.hero.routines!.title}\n${de.onboarding.hero.routines!.body}`);
  expect(await leftInEnglish(main.page)).toEqual([]);

  // Onboarding done: the invitation, then a chapter from the Learn panel.
  await bridge.program.call("mark_onboarding_completed");
  await main.page.close();
  const again = await bridge.open("main");
  await again.page.waitForFunction(() => document.documentElement.lang === "de");
  await again.page.getByTestId("tour-invitation").waitFor();
  expect(await leftInEnglish(again.page)).toEqual([]);
  await again.page.getByRole("button", { name: de.onboarding.tour.invitation.notNow as string }).click();
  await again.page.getByTestId("tour-invitation").waitFor({ state: "detached" });
  await again.page.getByTestId("sidebar-learn").click();
  const learn = again.page.getByTestId("learn-panel");
  await learn.locator('[data-chapter="routines"]').getByText(de.onboarding.tour.chapters.routines!.summary as string).waitFor();
  expect(await leftInEnglish(again.page)).toEqual([]);
  await learn.locator('[data-chapter="organiseVault"]').click();
  const card = again.page.getByTestId("tour-card");
  await card.getByRole("heading", { name: de.onboarding.tour.steps.vaultFolders!.title as string }).waitFor();
  expect(await card.getByText(de.onboarding.tour.steps.vaultFolders!.body as string).count()).toBe(1);
  expect(await card.getAttribute("aria-label")).toBe(de.onboarding.tour.chapters.organiseVault!.title);
  expect(await leftInEnglish(again.page)).toEqual([]);
  expect(again.errors).toEqual([]);
});
