// The onboarding rules and the tours' geometry, free of the page.
import { describe, expect, it } from "vitest";
import {
  FOLDER_ICONS,
  FOLDER_TINTS,
  STARTING_POINTS,
  WELCOME_TILES,
  failureKey,
  folderNameProblem,
  folderSpecs,
  givenUp,
  helpReport,
  intentFor,
  missingFolders,
  modelErrorKey,
  nextStep,
  previousStep,
  progressOf,
  proofHold,
  resumeStep,
  startingFolderKey,
  startingFolders,
} from "../../src/onboarding/flow";
import type { FolderChoice, ProofRecorder, StartingFolder } from "../../src/onboarding/flow";
import type { ProofOutcome } from "../../src/gen/types";
import { CHAPTERS, GUIDES, doneCount, isNewChapter, learnDot, nextChapter } from "../../src/onboarding/tour/chapters";
import { GAP, MARGIN, cutoutOf, glide, placeCard, sideOrder } from "../../src/onboarding/tour/placement";
import type { Rect } from "../../src/onboarding/tour/placement";
import { createSnapshotCache } from "../../src/settings/permissions";
import type { PermissionSnapshot } from "../../src/settings/permissions";
import { TABLES } from "../../src/i18n/tables";
import type { TranslationTree } from "../../src/i18n/resources";

// The text of `key` in the table of `code`, or undefined.
function text(code: string, key: string): string | undefined {
  let node: TranslationTree | string | undefined = TABLES[code];
  for (const part of key.split(".")) node = typeof node === "object" ? node[part] : undefined;
  return typeof node === "string" ? node : undefined;
}

describe("steps", () => {
  it.each([
    ["welcome", "projects", "welcome", "welcome", 0],
    ["projects", "setup", "welcome", "projects", 1 / 3],
    ["setup", "proof", "projects", "setup", 2 / 3],
    ["proof", "done", "setup", "proof", 1],
    ["done", "done", "proof", "welcome", 1],
  ] as const)("%s: next %s, previous %s, resumes at %s", (step, next, previous, resume, progress) => {
    expect(nextStep(step)).toBe(next);
    expect(previousStep(step)).toBe(previous);
    expect(resumeStep(step)).toBe(resume);
    expect(progressOf(step)).toBeCloseTo(progress);
  });

  it("treats an unknown or missing step as the start, and what follows it as the end", () => {
    for (const stored of ["tour", "", null, undefined]) expect(resumeStep(stored)).toBe("welcome");
    expect(nextStep("tour")).toBe("done");
    expect(previousStep("tour")).toBe("welcome");
  });
});

describe("projects", () => {
  const list: FolderChoice[] = [{ name: "Episodes", icon: "mic", tint: "purple" }];
  it.each([
    ["   ", "onboarding.projects.errors.empty", undefined],
    [" INBOX ", "onboarding.projects.errors.inbox", undefined],
    // Length is checked before the dot and the slash.
    [`.${"a/".repeat(40)}`, "onboarding.projects.errors.tooLong", { max: 64 }],
    [".x", "onboarding.projects.errors.dot", undefined],
    ["./b", "onboarding.projects.errors.dot", undefined],
    ["a/b", "onboarding.projects.errors.slash", undefined],
    ["a\\b", "onboarding.projects.errors.slash", undefined],
    ["episodes ", "onboarding.projects.errors.duplicate", { name: "episodes" }],
  ])("%j is refused with %s", (name, key, params) => {
    expect(folderNameProblem(name, list)).toEqual(params ? { key, params } : { key });
  });

  it("counts characters, not UTF-16 units, against the limit", () => {
    expect(folderNameProblem("🎙".repeat(64), [])).toBeNull();
    expect(folderNameProblem("🎙".repeat(65), [])?.key).toBe("onboarding.projects.errors.tooLong");
  });

  it("stores podcast and training as themselves and every other style as meetings", () => {
    expect(["meetings", "podcast", "training", "consultant", "founder", "blank"].map(intentFor)).toEqual(["meetings", "podcast", "training", "meetings", "meetings", "meetings"]);
  });

  it("sends the folders in list order from position 1 and reads back what is missing", () => {
    const chosen: FolderChoice[] = [
      { name: " Clients ", icon: "briefcase", tint: "brown" },
      { name: "Bad\u0007", icon: "folder", tint: "blue" },
    ];
    expect(folderSpecs(chosen)).toEqual([
      { name: "Clients", lucide: "briefcase", tint: "brown", position: 1 },
      { name: "Bad\u0007", lucide: "folder", tint: "blue", position: 2 },
    ]);
    expect(missingFolders(chosen, ["Inbox", "clients"]).map((c) => c.name)).toEqual(["Bad\u0007"]);
  });
});

describe("proof", () => {
  it("offers help after three failures or any model error", () => {
    expect([givenUp(2, null), givenUp(3, null), givenUp(0, "download")]).toEqual([false, true, true]);
  });

  it("reports the outcome's model, else the default, else none", () => {
    const outcome = { status: "silent", text: "", sample_count: 8000, peak_level: 0.01234, model: null, error: null } as const;
    expect(helpReport("silent", 3, outcome, null)).toEqual({
      subject: "Setup didn't finish",
      body: "Cause: silent\nAttempts: 3\nSamples: 8000\nPeak level: 0.012\nModel: none",
    });
    expect(helpReport("x", 1, { ...outcome, model: "Parakeet V3" }, "d").body).toContain("Model: Parakeet V3");
  });

  // A recorder whose start answers only when the test says so; every call in order.
  function slowRecorder(startAnswer: { status: "ok"; data: null } | { status: "error"; error: string }) {
    const calls: string[] = [];
    let answerStart!: () => void;
    const outcome: ProofOutcome = { status: "ok", text: "hello", sample_count: 32000, peak_level: 0.4, model: "m", error: null };
    const recorder: ProofRecorder = {
      start: () => {
        calls.push("start");
        return new Promise((resolve) => {
          answerStart = () => {
            calls.push("started");
            resolve(startAnswer);
          };
        });
      },
      stop: async () => {
        calls.push("stop");
        return { status: "ok", data: outcome };
      },
      cancel: async () => {
        calls.push("cancel");
        return { status: "ok", data: null };
      },
    };
    return { recorder, calls, answerStart: () => answerStart(), outcome };
  }

  it("stops a hold let go before the recorder answered its start only once it has answered", async () => {
    const r = slowRecorder({ status: "ok", data: null });
    const hold = proofHold(r.recorder);
    const end = hold.release();
    await Promise.resolve();
    expect(r.calls).toEqual(["start"]);
    r.answerStart();
    expect(await end).toEqual({ kind: "judged", outcome: r.outcome });
    expect(r.calls).toEqual(["start", "started", "stop"]);
  });

  it("says the recorder's refusal of the start, and stops nothing", async () => {
    const r = slowRecorder({ status: "error", error: "Failed to open microphone stream: no device" });
    const hold = proofHold(r.recorder);
    const end = hold.release();
    r.answerStart();
    expect(await end).toEqual({ kind: "refused", reason: "Failed to open microphone stream: no device" });
    expect(await hold.started).toBe("Failed to open microphone stream: no device");
    expect(r.calls).toEqual(["start", "started"]);
    expect(text("en", failureKey("unavailable"))).toContain("{{error}}");
  });

  it("cancels a hold left before its start answered once it has answered, and a refused one not at all", async () => {
    const r = slowRecorder({ status: "ok", data: null });
    const left = proofHold(r.recorder).cancel();
    r.answerStart();
    await left;
    expect(r.calls).toEqual(["start", "started", "cancel"]);

    const refused = slowRecorder({ status: "error", error: "Already recording" });
    const gone = proofHold(refused.recorder).cancel();
    refused.answerStart();
    await gone;
    expect(refused.calls).toEqual(["start", "started"]);
  });
});

describe("card placement", () => {
  const viewport = { width: 1200, height: 800 };
  const card = { width: 336, height: 200 };
  const at = (left: number, top: number, width = 100, height = 40): Rect => ({ left, top, width, height });

  it.each([
    // target, preferred side, side taken, card's left and top
    ["near the left edge, preferring left", at(10, 380), "left", "right", 10 + 100 + GAP, 300],
    ["near the right edge, preferring right", at(1090, 380), "right", "left", 1090 - GAP - 336, 300],
    ["near the top edge, preferring top", at(550, 10), "top", "bottom", 432, 10 + 40 + GAP],
    ["near the bottom edge, preferring bottom", at(550, 750), "bottom", "top", 432, 750 - GAP - 200],
    ["in the middle, preferring right", at(550, 380), "right", "right", 650 + GAP, 300],
    // The top-left corner: the card is clamped inside the margin.
    ["in the top-left corner, preferring top", at(0, 0, 60, 30), "top", "bottom", MARGIN, 30 + GAP],
  ] as const)("%s", (_, target, preferred, side, left, top) => {
    expect(placeCard(target, card, viewport, preferred)).toMatchObject({ side, left, top });
  });

  it("tries the preferred side, its opposite, then the two others", () => {
    expect(sideOrder("left")).toEqual(["left", "right", "top", "bottom"]);
    expect(sideOrder("bottom")).toEqual(["bottom", "top", "left", "right"]);
  });

  it("takes the side with most room when none has enough", () => {
    const tall = { width: 336, height: 700 };
    // A wide target in the middle: no side fits a card this tall and this wide beside it.
    expect(placeCard(at(100, 300, 1000, 100), tall, viewport, "top").side).toBe("bottom");
  });

  it("centres the card with no target, a zero-size one or one that covers most of the window", () => {
    for (const target of [null, at(10, 10, 0, 0), at(0, 0, 1100, 700)]) {
      expect(placeCard(target, card, viewport, "right")).toEqual({ side: "center", left: 432, top: 300, pointer: null });
    }
  });

  it("points at the target's centre only away from the card's ends", () => {
    expect(placeCard(at(550, 380), card, viewport, "right").pointer).toBe(100);
    // A target at the very top: the card is clamped and the centre is within 22 px of its end.
    expect(placeCard(at(10, 0, 100, 20), card, viewport, "right").pointer).toBeNull();
  });

  it("glides the cut-out by a share of the distance and lands within the snap distance", () => {
    const from = cutoutOf(at(0, 0));
    const to = cutoutOf({ ...at(100, 0), radius: 4 });
    expect(from.radius).toBe(12);
    expect(glide(from, to).left).toBeCloseTo(-6 + 100 * 0.24);
    expect(glide({ ...to, left: to.left - 0.3 }, to)).toEqual(to);
    expect(glide(from, to, true)).toEqual(to);
  });
});

describe("tour progress", () => {
  it("has seven chapters, the core one of seven steps", () => {
    expect(CHAPTERS.map((c) => c.steps.length)).toEqual([7, 3, 3, 4, 2, 2, 9]);
  });

  it("shows the dot until the core chapter is done and no chapter is new", () => {
    const routines = CHAPTERS.find((c) => c.id === "routines")!;
    expect(learnDot({})).toBe(true);
    expect(learnDot({ core: true })).toBe(true);
    expect(learnDot({ core: true, "guide:routines": true })).toBe(false);
    expect(isNewChapter(routines, { routines: true })).toBe(false);
  });

  it("starts over from chapter one once progress is reset", () => {
    const all = Object.fromEntries(CHAPTERS.map((c) => [c.id, true]));
    expect([doneCount(all), nextChapter(all)]).toEqual([7, null]);
    expect(nextChapter({ core: true })?.id).toBe("captureLink");
    expect(nextChapter({})?.id).toBe("core");
  });
});

describe("texts", () => {
  // The keys the screens build from their data rather than name in a t() call.
  const builtKeys = [
    ...WELCOME_TILES.flatMap((id) => [`onboarding.hero.${id}.title`, `onboarding.hero.${id}.body`]),
    ...STARTING_POINTS.flatMap((p) => [`onboarding.projects.styles.${p.id}`, ...p.folders.map((f: StartingFolder) => startingFolderKey(f))]),
    ...FOLDER_ICONS.map((i) => `onboarding.projects.icons.${i}`),
    ...FOLDER_TINTS.map((c) => `onboarding.projects.tints.${c}`),
    ...["microphone", "accessibility", "audio_capture", "screen_recording"].flatMap((p) => [`onboarding.setup.permissions.${p}.title`, `onboarding.setup.permissions.${p}.description`]),
    ...["tell", "responsible", "local"].flatMap((k) => [`onboarding.notice.points.${k}.title`, `onboarding.notice.points.${k}.body`]),
    ...["no_samples", "silent", "no_speech", "failed", "unavailable"].map(failureKey),
    ...(["missing", "download", "select"] as const).map(modelErrorKey),
    ...CHAPTERS.flatMap((c) => [
      `onboarding.tour.chapters.${c.id}.title`,
      `onboarding.tour.chapters.${c.id}.summary`,
      ...c.steps.flatMap((s) => [`onboarding.tour.steps.${s.key}.title`, `onboarding.tour.steps.${s.key}.body`]),
    ]),
    ...GUIDES.flatMap((g) => {
      const base = `onboarding.tour.guides.${g.id}`;
      return [
        `${base}.title`,
        `${base}.lede`,
        ...g.sections.flatMap((section) => {
          const sk = `${base}.sections.${section.id}`;
          return [
            `${sk}.title`,
            ...section.blocks.flatMap((b) =>
              b.kind === "p" || b.kind === "note"
                ? [`${sk}.${b.key}`]
                : b.kind === "bullets"
                  ? b.keys.map((k) => `${sk}.bullets.${k}`)
                  : b.keys.flatMap((k) => [`${sk}.steps.${k}.title`, `${sk}.steps.${k}.body`]),
            ),
          ];
        }),
      ];
    }),
  ];

  it("has an English text for every key the screens build from their data", () => {
    expect(builtKeys.filter((key) => text("en", key) === undefined)).toEqual([]);
    // The Part's own texts, as a few samples of the table.
    expect(["onboarding.hero.dictation.body", "onboarding.tour.steps.vaultTree.title", "onboarding.projects.folders.oneToOnes"].map((k) => text("en", k))).toEqual([
      "Speak into any app.",
      "Everything lands in the Vault",
      "One to ones",
    ]);
  });

  it("names a starting point's folders, in every language, as the projects step accepts them and tells them apart", () => {
    const faults: string[] = [];
    for (const code of Object.keys(TABLES)) {
      for (const point of STARTING_POINTS) {
        const named = startingFolders(point, (key) => text(code, key) ?? "");
        named.forEach((folder, i) => {
          const problem = folderNameProblem(folder.name, named.slice(0, i));
          // Characters some file systems refuse in a folder's name.
          if (problem || /[<>:"|?*\u0000-\u001f]/.test(folder.name)) faults.push(`${code} ${point.id}: ${JSON.stringify(folder.name)} ${problem?.key ?? ""}`);
        });
      }
    }
    expect(faults).toEqual([]);
    const podcast = STARTING_POINTS.find((p) => p.id === "podcast")!;
    expect(startingFolders(podcast, (key) => text("en", key)!)).toEqual([
      { name: "Episodes", icon: "mic", tint: "purple" },
      { name: "Guests", icon: "users", tint: "blue" },
      { name: "Scripts", icon: "file-text", tint: "gray" },
      { name: "Ideas", icon: "lightbulb", tint: "yellow" },
    ]);
    expect(startingFolders(podcast, (key) => text("de", key)!).map((f) => f.name)).toEqual(["Folgen", "Gäste", "Skripte", "Ideen"]);
  });
});

describe("permission snapshot cache", () => {
  const snapshot = (n: number) => ({ microphoneGranted: n > 0 }) as PermissionSnapshot;

  it("answers from the cache within 500 ms, shares a running request, and asks again after a drop", async () => {
    let clock = 0;
    let taken = 0;
    const cache = createSnapshotCache(
      async () => snapshot(++taken),
      () => clock,
    );
    const [a, b] = await Promise.all([cache.read(), cache.read()]);
    expect(a).toBe(b);
    expect(taken).toBe(1);
    clock = 499;
    await cache.read();
    expect(taken).toBe(1);
    clock = 500;
    await cache.read();
    expect(taken).toBe(2);
    cache.drop();
    await cache.read();
    expect(taken).toBe(3);
  });
});
