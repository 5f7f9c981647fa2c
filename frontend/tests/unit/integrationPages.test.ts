// The integration pages' rules: the connect polling waits and when they stop, the "when" texts
// of calendar accounts, the folder select's entries, the filter record a change writes and the
// web app addresses the calendar buttons open; and the connector page's rules.
import { describe, expect, it } from "vitest";
import type { Folder } from "../../src/gen/types";
import {
  calendarConnectUrl,
  calendarManageUrl,
  connectPollDelays,
  filtersWith,
  folderOptions,
  pollUntilSettled,
  whenText,
} from "../../src/settings/integrations";
import { barPercent, busiestDay, dayBars, isApiKeyAuth, isOwnAccount, needsReauth, pausedBy, weekdayOf } from "../../src/settings/connectors";

describe("connect polling", () => {
  it("waits 400 ms, growing by ×1.6 to at most 3 s, for as long as the waits fit in 30 s", () => {
    const delays = connectPollDelays();
    expect(delays.slice(0, 6)).toEqual([400, 640, 1024, 1638, 2621, 3000]);
    expect(delays.slice(5).every((d) => d === 3000)).toBe(true);
    const total = delays.reduce((a, b) => a + b, 0);
    expect(total).toBeLessThanOrEqual(30_000);
    expect(total + 3000).toBeGreaterThan(30_000);
  });

  it.each([
    ["settles on ACTIVE", ["INITIATED", "INITIATED", "ACTIVE", "ACTIVE"], "ACTIVE", 3],
    ["settles on FAILED at once", ["FAILED"], "FAILED", 1],
    ["keeps polling through a failed read", [new Error("offline"), "EXPIRED"], "EXPIRED", 2],
  ] as const)("%s", async (_name, answers, want, reads) => {
    let n = 0;
    const slept: number[] = [];
    const status = await pollUntilSettled(
      async () => {
        const a = answers[Math.min(n++, answers.length - 1)];
        if (a instanceof Error) throw a;
        return a as string;
      },
      async (ms) => void slept.push(ms),
    );
    expect(status).toBe(want);
    expect(n).toBe(reads);
    expect(slept).toEqual(connectPollDelays().slice(0, reads));
  });

  it("gives up on a connector that never settles once 30 s of waits have passed", async () => {
    let clock = 0;
    let reads = 0;
    const status = await pollUntilSettled(
      async () => {
        reads++;
        return "INITIATED";
      },
      async (ms) => void (clock += ms),
    );
    expect(status).toBe("INITIATED");
    expect(reads).toBe(connectPollDelays().length);
    expect(clock).toBeLessThanOrEqual(30_000);
  });

  it("stops when the page asks it to", async () => {
    let reads = 0;
    const status = await pollUntilSettled(
      async () => (reads++, "INITIATED"),
      async () => undefined,
      () => reads >= 2,
    );
    expect(status).toBe("INITIATED");
    expect(reads).toBe(2);
  });
});

describe("when texts", () => {
  const now = Date.UTC(2025, 2, 10, 12, 0, 0);
  it.each([
    [now - 30_000, "just now"],
    [now + 59_000, "just now"],
    [now - 5 * 60_000, "5m ago"],
    [now + 90 * 60_000, "in 2h"],
    [now - 23 * 3_600_000, "23h ago"],
    [now + 3 * 86_400_000, "in 3d"],
    [now - 29 * 86_400_000, "29d ago"],
  ])("%i → %s", (ms, want) => {
    expect(whenText(ms, now)).toBe(want);
  });

  it("shows a short month and day beyond 30 days", () => {
    const far = new Date(2025, 5, 4, 12).getTime();
    expect(whenText(far, now)).toBe("Jun 4");
  });
});

const folder = (id: string, kind: Folder["kind"] = "regular"): Folder => ({
  id,
  parent_id: null,
  name: id.split("/").at(-1)!,
  icon: null,
  cover: null,
  cover_position: 0,
  position: 0,
  kind,
  created_at: "",
  updated_at: "",
});

describe("folder select", () => {
  const folders = [folder("Work/Clients"), folder("Inbox"), folder("Work"), folder("Work/Standup", "meeting")];
  it("lists the non-meeting folders by id, indented per level", () => {
    expect(folderOptions(folders, "Work")).toEqual([
      { value: "Inbox", label: "Inbox" },
      { value: "Work", label: "Work" },
      { value: "Work/Clients", label: "  Clients" },
    ]);
  });
  it("keeps a stored folder that no longer exists, first", () => {
    expect(folderOptions(folders, "Gone/Old")[0]).toEqual({ value: "Gone/Old", label: "Gone/Old" });
  });
});

describe("filter record", () => {
  it.each([
    ["fills a missing record", undefined, { skip_declined: true }, { external_guests_only: false, requires_conferencing_url: false, title_matches: null, calendars: [], skip_declined: true }],
    [
      "keeps what it does not change",
      { requires_conferencing_url: true, calendars: ["work"], title_matches: "sync" },
      { external_guests_only: true },
      { external_guests_only: true, requires_conferencing_url: true, title_matches: "sync", calendars: ["work"], skip_declined: false },
    ],
    ["stores a blank title as null", { title_matches: "sync" }, { title_matches: "   " }, { external_guests_only: false, requires_conferencing_url: false, title_matches: null, calendars: [], skip_declined: false }],
  ] as const)("%s", (_name, stored, change, want) => {
    expect(filtersWith(stored as never, change as never)).toEqual(want);
  });
});

it("builds the web app's calendar pages on its base address", () => {
  expect(calendarConnectUrl("http://127.0.0.1:9/", "google")).toBe("http://127.0.0.1:9/api/integrations/google/start?flow=desktop");
  expect(calendarManageUrl("https://app.example")).toBe("https://app.example/dashboard/integrations?flow=desktop");
});

describe("connector rules", () => {
  it.each([
    ["ACTIVE", true, false],
    ["EXPIRED", true, true],
    ["FAILED", true, true],
    ["INACTIVE", false, false],
    ["INITIATED", false, false],
    ["NOT_CONNECTED", false, false],
    ["UNKNOWN", false, false],
  ])("a toolkit %s: the user's account %s, needing a reconnect %s", (status, own, lost) => {
    expect(isOwnAccount({ status })).toBe(own);
    expect(needsReauth({ status })).toBe(lost);
  });

  it("reads an API key from the scheme's word and anything else as a browser sign-in", () => {
    expect(["api_key", "API_KEY", "bearer_key"].map(isApiKeyAuth)).toEqual([true, true, true]);
    expect(["oauth2", "OAUTH1", "", "basic"].map(isApiKeyAuth)).toEqual([false, false, false, false]);
  });

  it("pauses only the enabled routines with nothing else to reach", () => {
    const d = (routine_id: string, enabled: boolean, effect: "pauses" | "degrades") => ({ routine_id, routine_name: routine_id, enabled, effect, tools: [] });
    expect(pausedBy([d("a", true, "pauses"), d("b", false, "pauses"), d("c", true, "degrades")]).map((x) => x.routine_id)).toEqual(["a"]);
  });

  it("names the busiest day by its weekday, whatever the time zone", () => {
    expect(busiestDay([])).toBeNull();
    expect(busiestDay([{ day: "2026-03-02", calls: 4 }, { day: "2026-03-03", calls: 9 }, { day: "2026-03-04", calls: 9 }])).toEqual({ day: "2026-03-03", calls: 9 });
    expect(["2026-03-01", "2026-03-03", "2024-02-29", "bad"].map(weekdayOf)).toEqual(["Sun", "Tue", "Thu", "bad"]);
  });

  it("draws day bars for the last 14 days, and none for fewer than 3 days", () => {
    const days = (n: number) => Array.from({ length: n }, (_, i) => ({ day: `2026-01-${String(i + 1).padStart(2, "0")}`, calls: i }));
    expect(dayBars(days(2))).toEqual([]);
    expect(dayBars(days(3)).map((d) => d.day)).toEqual(["2026-01-01", "2026-01-02", "2026-01-03"]);
    const bars = dayBars([...days(20)].reverse());
    expect(bars).toHaveLength(14);
    expect([bars[0]!.day, bars[13]!.day]).toEqual(["2026-01-07", "2026-01-20"]);
    expect([barPercent(0, 10), barPercent(1, 1000), barPercent(5, 10), barPercent(3, 0)]).toEqual([0, 2, 50, 0]);
  });
});
