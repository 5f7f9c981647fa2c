// The people section against the real program, on Playwright's fake clock: the people search
// and the research box wait for a pause in typing, and each pause sends one request.
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { pauseClock } from "./helpers";

let bridge: Bridge | null = null;
afterEach(async () => {
  await bridge?.close();
  bridge = null;
});

async function openPeople(): Promise<{ b: Bridge; main: BridgePage }> {
  const b = await Bridge.start();
  bridge = b;
  await b.program.call("mark_onboarding_completed");
  // Past the first-run invitation to the tours, which would stand over the page.
  await b.program.call("mark_home_guide_seen");
  const main = await b.open("main", { beforeLoad: (page) => page.clock.install() });
  await main.page.getByTestId("frame").waitFor();
  await main.page.getByTestId("sidebar-people").click();
  await main.page.getByTestId("people-view").waitFor();
  await pauseClock(main.page);
  return { b, main };
}

// Moves the page's paused clock (a zero timeout would wait for it too, so no settle here).
async function advance(main: BridgePage, ms: number): Promise<void> {
  await main.page.clock.runFor(ms);
}

it("sends one people search after quick typing, and lists people again when the box is cleared", async () => {
  const { b, main } = await openPeople();
  await main.page.getByTestId("people-empty").waitFor();
  // The tab lists at once and again when its first search timer ends; past that, only typing sends.
  await advance(main, 200);
  await expect.poll(() => b.calls("list_people").length).toBeGreaterThan(0);
  expect(b.calls("list_people").every((c) => (c.args as { limit: number }).limit === 50)).toBe(true);
  const listed = b.calls("list_people").length;

  const search = main.page.getByTestId("people-search");
  for (const text of ["a", "al", "ali", "alic"]) {
    await search.fill(text);
    await advance(main, 100);
  }
  expect(b.calls("search_people")).toEqual([]);
  await advance(main, 100);
  await b.waitForInvoke((r) => r.cmd === "search_people" && r.reply !== undefined);
  expect(b.calls("search_people").map((c) => c.args)).toEqual([{ query: "alic", limit: 50 }]);
  expect(b.calls("list_people")).toHaveLength(listed);

  await search.fill("");
  await advance(main, 200);
  await expect.poll(() => b.calls("list_people").length).toBe(listed + 1);
  expect(b.calls("search_people")).toHaveLength(1);
});

it("keeps a blank research query to the hint and searches a real one once", async () => {
  const { b, main } = await openPeople();
  await main.page.getByTestId("people-tab-research").click();
  const box = main.page.getByTestId("people-research");
  await box.fill("   ");
  await advance(main, 300);
  await main.page.getByTestId("people-research-hint").waitFor();
  expect(b.calls("cross_meeting_research")).toEqual([]);

  await box.fill("bud");
  await advance(main, 150);
  await box.fill("budget");
  await advance(main, 300);
  await main.page.getByText("No results found.").waitFor();
  expect(b.calls("cross_meeting_research").map((c) => c.args)).toEqual([{ query: "budget" }]);
});

it("loads the open commitments after the filter settles and fetches the report on request", async () => {
  const { b, main } = await openPeople();
  await main.page.getByTestId("people-tab-commitments").click();
  await advance(main, 200);
  await main.page.getByTestId("people-commitments-empty").waitFor();
  const filter = main.page.getByTestId("people-filter");
  await filter.fill(" ali ");
  await advance(main, 200);
  await expect.poll(() => b.calls("get_open_commitments").map((c) => c.args)).toEqual([{ personSlug: null }, { personSlug: "ali" }]);

  await main.page.getByTestId("people-report").click();
  await b.waitForInvoke((r) => r.cmd === "get_consistency_report" && r.reply !== undefined);
  await main.page.evaluate(() => Promise.resolve());
  // An empty report shows neither block.
  expect(await main.page.getByTestId("people-report-stale").count()).toBe(0);
  expect(await main.page.getByTestId("people-report-conflicts").count()).toBe(0);
});
