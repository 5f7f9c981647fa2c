// The routines section's rules: the When block's cron texts, the row texts, the webhook
// destination check, the placeholders that block a save and the records new routines open with.
import { describe, expect, it } from "vitest";
import type { RoutineRun, RoutineView } from "../../src/gen/types";
import {
  applyMode,
  clockText,
  blankRoutine,
  buildDays,
  cronTime,
  daysOf,
  intervalHours,
  metaLine,
  modeOf,
  placeholders,
  readDays,
  routineStatus,
  runBadge,
  saveBlocker,
  scheduleText,
  shortDuration,
  sortRoutines,
  toAgent,
  toWebhook,
  triggerDescription,
  webhookLine,
  webhookUrlProblem,
  withDefaults,
  withRunsInProgress,
} from "../../src/views/routines/routineRules";
import type { Translate } from "../../src/views/routines/routineRules";
import { ROUTINE_TEMPLATES, templateRecord } from "../../src/views/routines/routineTemplates";
import { createI18n } from "../../src/i18n/setup";

const i18n = createI18n();
const t: Translate = (key, options) => String(i18n.t(key, options as never));

const view = (patch: Partial<RoutineView> & { fm?: Parameters<typeof withDefaults>[0] } = {}): RoutineView => ({
  frontmatter: withDefaults({ display_name: "R", ...patch.fm }, "UTC"),
  instructions: "Do it.",
  earned_autonomy_runs: 0,
  autonomy_unlocked: false,
  last_run: null,
  next_run_at: null,
  run_stats: { total: 0, clean: 0, median_ms: null } as unknown as RoutineView["run_stats"],
  required_toolkits: [],
  blocked_reason: null,
  ...patch,
});
const run = (patch: Partial<RoutineRun>): RoutineRun => ({ id: "run1", state: "succeeded", started_at: null, finished_at: null, ...patch }) as RoutineRun;

describe("the When block's cron", () => {
  it.each([
    [[1, 2, 3, 4, 5], "1-5"],
    [[], "*"],
    [[0, 1, 2, 3, 4, 5, 6], "*"],
    [[5, 1, 3], "1,3,5"],
    [[0, 6], "0,6"],
  ])("builds the day field of %j as %s", (days, field) => {
    expect(buildDays(days)).toBe(field);
  });

  it.each([
    ["*", [0, 1, 2, 3, 4, 5, 6]],
    ["1-5", [1, 2, 3, 4, 5]],
    ["7", [0]],
    ["1,3,5", [1, 3, 5]],
    ["0-2,6", [0, 1, 2, 6]],
    ["5-1", []],
    ["MON", []],
    ["1-10", []],
    ["1,", []],
  ])("reads the day field %s", (field, days) => {
    expect([...readDays(field)].sort()).toEqual(days);
  });

  it("reads a cron back into its mode, time and days", () => {
    const fm = (schedule: string | null, kind = "schedule") => withDefaults({ trigger: { kind: kind as "schedule" }, schedule }, "UTC");
    expect(modeOf(fm("30 9 * * 1-5"))).toBe("weekdays");
    expect(modeOf(fm("0 8 * * 7"))).toBe("weekdays");
    expect([...daysOf("0 8 * * 7")]).toEqual([0]);
    expect(modeOf(fm("0 8 * * *"))).toBe("daily");
    expect(modeOf(fm("0 8 * * 0-6"))).toBe("daily");
    expect(modeOf(fm("every 6h"))).toBe("interval");
    // Nothing the picker could show without losing a part of it.
    for (const s of ["*/15 * * * *", "0 8 1 * *", "0 8 * * MON", "2025-01-06T09:00:00Z"]) expect(modeOf(fm(s))).toBe("cron");
    expect(modeOf(fm(null, "event_upcoming"))).toBe("event_upcoming");
    expect(cronTime("30 7 * * 1,3,5")).toEqual({ hour: 7, minute: 30 });
    expect(cronTime("every 6h")).toEqual({ hour: 8, minute: 0 });
    expect(modeOf(fm("30 7 * * 1,3,5"))).toBe("weekdays");
    expect([...daysOf("30 7 * * 1,3,5")]).toEqual([1, 3, 5]);
  });

  it.each([
    ["every 6h", "interval", 6, "Every 6 hours"],
    ["every 2 hours", "interval", 2, "Every 2 hours"],
    ["every1d", "interval", 24, "Every 1 day"],
    ["Every 90 mins", "cron", 6, "Every 90 minutes"],
    ["every 30m", "cron", 6, "Every 30 minutes"],
    ["every 120m", "interval", 2, "Every 120 minutes"],
    ["every 2d", "cron", 6, "Every 2 days"],
    ["every 25h", "cron", 6, "Every 25 hours"],
  ])("shows the interval %s in the %s mode, as %i hours there, and as %s", (schedule, mode, hours, text) => {
    expect(modeOf(withDefaults({ trigger: { kind: "schedule" }, schedule }, "UTC"))).toBe(mode);
    expect(intervalHours(schedule)).toBe(hours);
    expect(scheduleText(schedule, t)).toEqual({ text, recognised: true });
  });

  it("writes each mode into the record", () => {
    const base = withDefaults({ trigger: { kind: "schedule", lead_minutes: 45 }, schedule: "15 7 * * 1,3" }, "UTC");
    const cases: [Parameters<typeof applyMode>[1], string, string | null, number | null][] = [
      ["daily", "schedule", "15 7 * * *", null],
      ["weekdays", "schedule", "15 7 * * 1-5", null],
      ["interval", "schedule", "every 6h", null],
      ["cron", "schedule", "15 7 * * 1,3", null],
      ["event_upcoming", "event_upcoming", null, 45],
      ["meeting_ended", "meeting_ended", null, null],
      ["manual", "manual", null, null],
    ];
    for (const [mode, kind, schedule, lead] of cases) {
      const next = applyMode(base, mode);
      expect([next.trigger.kind, next.schedule, next.trigger.lead_minutes]).toEqual([kind, schedule, lead]);
    }
    expect(applyMode(blankRoutine("UTC"), "weekdays").schedule).toBe("0 8 * * 1-5");
    // A shortcut goes with the manual trigger it belongs to; it stays while manual is chosen.
    const manual = withDefaults({ trigger: { kind: "manual" }, shortcut: "ctrl+alt+1" }, "UTC");
    for (const mode of ["daily", "interval", "cron", "event_upcoming", "meeting_ended"] as const) expect(applyMode(manual, mode).shortcut).toBeNull();
    expect(applyMode(manual, "manual").shortcut).toBe("ctrl+alt+1");
    expect(applyMode(blankRoutine("UTC"), "event_upcoming").trigger.lead_minutes).toBe(30);
    expect(applyMode(withDefaults({ schedule: "every 2h", trigger: { kind: "schedule" } }, "UTC"), "cron").schedule).toBe("0 8 * * *");
  });
});

describe("row texts", () => {
  it.each([
    [null, "Not scheduled"],
    ["every 15 Minutes", "Every 15 minutes"],
    ["every 1h", "Every 1 hour"],
    ["every 2 days", "Every 2 days"],
    ["30 9 * * 1-5", "Weekdays at 9:30 AM"],
    ["0 0 * * *", "Daily at 12:00 AM"],
    ["5 12 * * 6,0", "Weekends at 12:05 PM"],
    ["0 8 * * 7", "Sundays at 8:00 AM"],
    ["0 16 * * 5", "Fridays at 4:00 PM"],
    // Only a single day is named.
    ["30 7 * * 1,3,5", "30 7 * * 1,3,5"],
    ["0 8 1 * *", "0 8 1 * *"],
  ])("shows the schedule %s as %s", (schedule, text) => {
    expect(scheduleText(schedule, t).text).toBe(text);
  });

  it.each([
    ["en", "9:30 AM"],
    ["de", "9:30"],
    ["ar", "9:30 ص"],
  ])("writes the time of a schedule as %s does", (language, time) => {
    expect(clockText(9, 30, language)).toBe(time);
  });

  it("shows a one-off date in the page's language", () => {
    expect(scheduleText("2025-01-06T12:00:00Z", t).text).toMatch(/^Once, on Jan 6, 2025, /);
  });

  it("describes each trigger", () => {
    const d = (fm: Parameters<typeof withDefaults>[0]) => triggerDescription(withDefaults(fm, "UTC"), t);
    expect(d({ trigger: { kind: "schedule" }, schedule: "30 7 * * 1,3,5" })).toBe("on schedule 30 7 * * 1,3,5");
    expect(d({ trigger: { kind: "event_upcoming" } })).toBe("30 min before meetings");
    expect(d({ trigger: { kind: "event_upcoming", lead_minutes: 10, filters: { external_guests_only: true } } })).toBe("10 min before external meetings");
    expect(d({ trigger: { kind: "meeting_started", filters: { external_guests_only: true } } })).toBe("when an external meeting starts");
    expect(d({ trigger: { kind: "meeting_ended" } })).toBe("after a meeting ends");
    expect(d({ trigger: { kind: "manual" }, shortcut: "alt+cmd+1" })).toBe("when you press alt+cmd+1");
    expect(d({ trigger: { kind: "manual" } })).toBe("only when you ask");
  });

  it.each([
    [59.4, "59s"],
    [59.6, "1m"],
    [3599, "1h"],
    [47 * 3600, "47h"],
    [48 * 3600, "2d"],
  ])("writes %d seconds as %s", (seconds, text) => {
    expect(shortDuration(seconds)).toBe(text);
  });

  it("builds the meta line from trigger, timing and access", () => {
    const now = 1_000_000;
    const schedule = { trigger: { kind: "schedule" as const }, schedule: "30 9 * * 1-5" };
    expect(metaLine(view({ fm: schedule, next_run_at: now + 7200 }), now, t)).toBe("Weekdays at 9:30 AM · next in 2h · read only");
    expect(metaLine(view({ fm: { ...schedule, trust: "approval" }, last_run: run({ state: "running", started_at: now - 30 }), next_run_at: now + 60 }), now, t)).toBe(
      "Weekdays at 9:30 AM · started 30s ago · asks first",
    );
    expect(metaLine(view({ fm: { sandbox: "unrestricted", trust: "autonomous" }, last_run: run({ state: "queued" }) }), now, t)).toBe(
      "only when you ask · running now · unrestricted",
    );
    expect(metaLine(view({ fm: { trust: "autonomous" }, last_run: run({ finished_at: now - 600 }) }), now, t)).toBe("only when you ask · ran 10m ago · acts alone");
    // A webhook has no access badge.
    expect(metaLine(view({ fm: { trigger: { kind: "meeting_ended" }, action: { kind: "webhook", url: "" } } }), now, t)).toBe("after a meeting ends");
  });

  it("shows a run under way in place of the last finished one", () => {
    const done = run({ id: "old", routine_id: "R", state: "succeeded", queued_at: 100, finished_at: 200 } as Partial<RoutineRun>);
    const views = [view({ last_run: done, fm: { id: "a" } }), view({ last_run: done, fm: { id: "b" } }), view({ fm: { id: "c" } })];
    const recent = [
      run({ id: "a2", routine_id: "a", state: "running", queued_at: 900, started_at: 900 } as Partial<RoutineRun>),
      run({ id: "a1", routine_id: "a", state: "queued", queued_at: 800 } as Partial<RoutineRun>),
      run({ id: "b1", routine_id: "b", state: "failed", queued_at: 900, finished_at: 950 } as Partial<RoutineRun>),
      run({ id: "z1", routine_id: "gone", state: "running", queued_at: 900 } as Partial<RoutineRun>),
    ];
    const [a, b, c] = withRunsInProgress(views, recent);
    expect([a!.last_run?.id, runBadge(a!), metaLine(a!, 1020, t).split(" · ")[1]]).toEqual(["a2", "running", "started 2m ago"]);
    expect([b!.last_run?.id, runBadge(b!)]).toEqual(["old", null]);
    expect(c!.last_run).toBeNull();
  });

  it("gives status and badge from the last run and the blocked reason", () => {
    const blocked = { kind: "disconnected", toolkits: ["GMAIL"], detail: null };
    const cases: [RoutineView, string, string | null][] = [
      [view(), "active", null],
      [view({ fm: { enabled: false } }), "paused", null],
      [view({ fm: { enabled: false }, blocked_reason: blocked }), "needs_attention", "stopped"],
      [view({ blocked_reason: blocked, last_run: run({ state: "running" }) }), "needs_attention", "running"],
      [view({ last_run: run({ state: "waiting_for_user" }) }), "active", "waiting"],
      [view({ last_run: run({ state: "failed" }) }), "active", null],
    ];
    for (const [v, status, badge] of cases) expect([routineStatus(v), runBadge(v)]).toEqual([status, badge]);
  });

  it("sorts by next run, last run and name", () => {
    const a = view({ fm: { id: "a", display_name: "Beta" }, next_run_at: 50, last_run: run({ finished_at: 10 }) });
    const b = view({ fm: { id: "b", display_name: "alpha" }, next_run_at: null, last_run: run({ started_at: 30 }) });
    const c = view({ fm: { id: "c", display_name: "Gamma" }, next_run_at: 20 });
    const d = view({ fm: { id: "d", display_name: "Delta" }, next_run_at: 20 });
    const ids = (key: Parameters<typeof sortRoutines>[1]) => sortRoutines([a, b, c, d], key).map((v) => v.frontmatter.id);
    expect(ids("next")).toEqual(["d", "c", "a", "b"]);
    expect(ids("last")).toEqual(["b", "a", "d", "c"]);
    expect(ids("edited")).toEqual(ids("last"));
    expect(ids("name")).toEqual(["b", "a", "d", "c"]);
  });

  it.each([
    ["", "POST → no destination yet"],
    ["https://hooks.example.com:8443/x?y=1", "POST → hooks.example.com:8443"],
    ["hooks dot example", "POST → destination is not a URL"],
  ])("shows the webhook destination %s as %s", (url, line) => {
    expect(webhookLine(url, t)).toBe(line);
  });
});

describe("the webhook destination", () => {
  it.each([
    ["https://hooks.example.com/catch/1", null],
    ["http://127.0.0.1:8080/hook", null],
    ["http://localhost:3000", null],
    ["http://[::1]:9000/x", null],
    ["http://api.localhost/x", null],
    ["  https://example.com  ", null],
    ["", "blank"],
    ["   ", "blank"],
    ["http://10.0.0.5/hook", "plain_http"],
    ["http://192.168.1.2", "plain_http"],
    ["http://example.com", "plain_http"],
    ["not a url", "not_url"],
    ["https://", "not_url"],
    ["ftp://example.com/x", "bad_scheme"],
    ["file:///etc/passwd", "not_url"],
  ])("judges %s", (url, problem) => {
    expect(webhookUrlProblem(url)).toBe(problem);
  });
});

describe("saving", () => {
  it("finds each bracketed placeholder once", () => {
    expect(placeholders("News on [topic] for the last [7] days, about [topic].")).toEqual(["[topic]", "[7]"]);
    expect(placeholders("No brackets here, [] nor [\n]")).toEqual([]);
  });

  it("keeps Save off until the record may be stored", () => {
    const agent = { ...blankRoutine("UTC"), display_name: "Digest" };
    expect(saveBlocker(agent, "Summarise [topic].", [])).toBe("placeholders");
    expect(saveBlocker(agent, "   ", [])).toBe("instructions");
    expect(saveBlocker({ ...agent, display_name: " " }, "Go.", [])).toBe("name");
    expect(saveBlocker(agent, "Go.", [])).toBeNull();
    const mail = { ...agent, tools: ["GMAIL_FETCH_EMAILS"] };
    expect(saveBlocker(mail, "Go.", [])).toBe("toolkits");
    const gmail = { toolkit: "gmail", display_name: "Gmail", auth: "", provisioning: "", configured: true, connected_account_id: "x", status: "active" };
    expect(saveBlocker(mail, "Go.", [gmail])).toBeNull();
    const hook = toWebhook(agent);
    expect(saveBlocker(hook, "", [])).toBe("url");
    expect(saveBlocker({ ...hook, action: { kind: "webhook", url: "https://x.example/h" } }, "", [])).toBeNull();
  });

  it("leaves a routine switched to a webhook and back sandboxed, read only and without tools", () => {
    const agent = withDefaults(
      { tools: ["TAVILY_SEARCH"], sandbox: "unrestricted", trust: "autonomous", autonomous_grants: ["TAVILY_SEARCH"], model: "big", trigger: { kind: "schedule", quiet_hours: { start: "20:00", end: "07:00" }, min_gap_minutes: 5 } },
      "UTC",
    );
    const back = toAgent(toWebhook(agent));
    expect(back).toMatchObject({ action: { kind: "agent" }, tools: [], autonomous_grants: [], sandbox: "sandboxed", trust: "read_only", model: null });
    expect(back.trigger).toMatchObject({ quiet_hours: null, min_gap_minutes: null });
    expect(toWebhook(agent).action).toEqual({ kind: "webhook", url: "", secret_ref: null, include: ["summary", "action_items", "attendees"] });
  });
});

describe("new routines", () => {
  it("opens a blank routine with the editor's defaults", () => {
    expect(blankRoutine("Europe/Berlin")).toEqual({
      id: "",
      display_name: "",
      enabled: true,
      trigger: {
        kind: "manual",
        lead_minutes: null,
        quiet_hours: null,
        min_gap_minutes: null,
        filters: { external_guests_only: false, requires_conferencing_url: false, title_matches: null, calendars: [], skip_declined: false },
      },
      action: { kind: "agent" },
      schedule: null,
      timezone: "Europe/Berlin",
      tools: [],
      sandbox: "sandboxed",
      trust: "read_only",
      autonomous_grants: [],
      model: null,
      delivery: { notify: true, save_note_folder: null, quiet_when_empty: true, into_meeting: true, meeting_doc: false },
      on_failure: "retry_twice_then_tell",
      shortcut: null,
    });
  });

  it("offers ten templates whose placeholders are only the two the editor blocks", () => {
    expect(ROUTINE_TEMPLATES).toHaveLength(10);
    const left = ROUTINE_TEMPLATES.flatMap((x) => placeholders(x.instructions).map((p) => `${x.key} ${p}`));
    expect(left).toEqual(["action-item-sweep [7]", "news-watch [topic]"]);
    for (const x of ROUTINE_TEMPLATES) {
      const fm = templateRecord(x, "Asia/Tokyo");
      expect([fm.id, fm.sandbox, fm.model, fm.timezone, fm.display_name]).toEqual(["", "sandboxed", null, "Asia/Tokyo", x.name]);
      expect(i18n.exists(`routines.templates.${x.key}`)).toBe(true);
      if (fm.action.kind === "agent") expect(x.instructions.trim()).not.toBe("");
    }
    expect(templateRecord(ROUTINE_TEMPLATES.find((x) => x.key === "webhook-full-export")!).action).toMatchObject({
      include: ["summary", "action_items", "attendees", "transcript", "notes", "links"],
    });
  });
});
