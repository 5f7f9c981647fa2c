// The Learn panel's guided tours as a person takes them in the real window: each chapter started
// from Learn, walked with its own buttons, and every step that names something on the screen
// spotlights it (the card beside it, not centred for want of a target).
import assert from "node:assert/strict";
import { eventually, journey, pastOnboarding, shown } from "../desktop.mjs";

const tourState = (s) =>
  s.run(
    "const t = document.querySelector('[data-testid=tour]'); const c = document.querySelector('[data-testid=tour-card]'); return t ? { step: t.dataset.step, side: c?.dataset.side ?? null } : null;",
  );

async function openChapter(s, id) {
  await s.click("//*[@data-testid='sidebar-learn']");
  await eventually("the Learn panel", () => shown(s, "learn-panel"));
  await s.click(`//*[@data-testid='learn-panel']//button[@data-chapter='${id}']`);
  await eventually(`the ${id} chapter`, () => s.run("return document.querySelector('[data-testid=tour]')?.dataset.chapter === arguments[0];", id));
}

// Walks `steps` (key, and whether the step points at something) with the card's main button;
// a step that points at something must find it.
async function walk(s, steps, atStep = async () => {}) {
  for (const [key, targeted] of steps) {
    await eventually(`the ${key} step`, async () => (await tourState(s))?.step === key, 30_000);
    await atStep(key);
    if (targeted) {
      await eventually(`the ${key} step's spotlight`, async () => {
        const state = await tourState(s);
        return state?.step === key && state.side !== "center";
      }, 30_000).catch(async (error) => {
        throw new Error(`${error.message}: ${JSON.stringify(await tourState(s))}`);
      });
    }
    // The chapter's last step says "Done"; a walk may stop short of it.
    const last = await s.run("const [at, of] = document.querySelector('[data-testid=tour-count]').textContent.split('/').map((n) => Number(n.trim())); return at === of;");
    await s.click(`//*[@data-testid='tour-card']//button[contains(@class,'tour-main')][normalize-space(.)=${JSON.stringify(last ? "Done" : "Next")}]`);
  }
  // Past the walk's last step: the one after it, or the tour's end.
  await eventually("the step after the walk", async () => (await tourState(s))?.step !== steps[steps.length - 1][0]);
}

journey("the capture-link, import and dictation tours spotlight what they name, inside their dialogs too", async ({ s, desktop }) => {
  await pastOnboarding(s);
  await openChapter(s, "captureLink");
  await walk(s, [
    ["linkTile", true],
    ["linkUrl", true],
    ["linkDestination", true],
  ]);
  // The tour ends in the capture dialog it opened, for the person to use; here it is put away.
  assert.ok(await shown(s, "capture-dialog"), "the capture dialog is not open at the tour's end");
  await desktop.key("Escape");
  await eventually("the capture dialog closed", async () => !(await shown(s, "capture-dialog")));
  await openChapter(s, "importFiles");
  await walk(s, [
    ["importTile", true],
    ["importPick", true],
    // The options show once files are chosen; before that the card waits in the middle.
    ["importOptions", false],
  ]);
  await desktop.key("Escape");
  await eventually("the import dialog closed", () => s.run("return !document.querySelector('[data-tour=import-picker]');"));
  await openChapter(s, "dictationSetup");
  await walk(s, [
    ["dictationEntry", true],
    ["dictationShortcuts", true],
    ["dictationAppAware", true],
    ["dictateTry", false],
  ]);
  const progress = await s.invoke("get_onboarding_state");
  assert.ok(progress.tour_progress?.captureLink, JSON.stringify(progress));
  assert.ok(progress.tour_progress?.importFiles, JSON.stringify(progress));
  assert.ok(progress.tour_progress?.dictationSetup, JSON.stringify(progress));
}, { timeout: 240_000 });

journey("the routines tour opens a new draft for the person and spotlights each of its parts", async ({ s }) => {
  await pastOnboarding(s);
  await openChapter(s, "routines");
  await walk(s, [
    ["routinesEntry", true],
    ["routinesCost", true],
    ["routinesNew", true],
    ["routineWhen", true],
    ["routineTools", true],
    ["routineAccess", true],
    ["routineModel", true],
    ["routineTest", true],
    ["routineSpend", true],
  ], async (key) => {
    // "Next" on the new-routine step opens the draft the following steps point into.
    if (key === "routineWhen") assert.ok(await shown(s, "routine-editor"), "no routine draft was opened");
  });
  // The draft the tour opened is put away again, and nothing was saved from it.
  await eventually("the routines list", () => s.run("return !!document.querySelector('[data-testid=routines-view][data-view=list]');"));
  assert.deepEqual(await s.invoke("list_routines"), []);
}, { timeout: 240_000 });

journey("the core tour opens the recording picker for the person and goes on from its step inside it", async ({ s }) => {
  await pastOnboarding(s);
  await openChapter(s, "core");
  await walk(s, [["welcome", false]]);
  await eventually("the start-meeting step's spotlight", async () => {
    const state = await tourState(s);
    return state?.step === "startMeeting" && state.side !== "center";
  }, 30_000);
  await s.click("//*[@data-testid='tour-card']//button[normalize-space(.)='Open it for me']");
  // The picker open, the tour moves on by itself to the step inside it, whose card is above the
  // dialog and answers its buttons.
  await walk(s, [
    ["meetingDestination", true],
    ["dictate", true],
    ["dictateTry", false],
    ["bringItIn", true],
    ["vaultTree", true],
  ]);
  assert.ok(!(await shown(s, "meeting-picker")), "the recording picker stayed open");
  const progress = await s.invoke("get_onboarding_state");
  assert.ok(progress.tour_progress?.core, JSON.stringify(progress));
}, { timeout: 240_000 });
