// The seven pages in the bridge, against the real program; the main page outside any shell.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Bridge, WINDOW_PAGES } from "../support/bridge";

let bridge: Bridge;
beforeEach(async () => {
  bridge = await Bridge.start();
});
afterEach(async () => {
  await bridge.close();
});

const TITLES: Record<string, string> = {
  main: "Vellumio",
  recording_overlay: "Recording Overlay",
  mini_bar: "Vellumio",
  meeting_banner: "Meeting Banner",
  meeting_recorder: "Meeting Recorder",
  quick_ask_panel: "Vellumio Quick Ask",
  companion_panel: "Vellumio Companion",
};

describe("pages", () => {
  it("opens every window's page inside the bridge, each on the one shared chunk", async () => {
    for (const label of Object.keys(WINDOW_PAGES)) {
      const p = await bridge.open(label);
      await p.page.waitForSelector(label === "main" ? "[data-testid=app]" : "[data-page]", { state: "attached" });
      expect(await p.page.title()).toBe(TITLES[label]);
      const facts = await p.page.evaluate(() => ({
        transport: window.__vellumioTest.transport(),
        shared: [...document.querySelectorAll<HTMLLinkElement>("link[rel=modulepreload]")].filter((l) =>
          /\/assets\/shared-[^/]+\.js$/.test(l.href),
        ).length,
        csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "",
        lang: document.documentElement.lang,
        dir: document.documentElement.dir,
        bodyClass: document.body.className,
      }));
      expect(facts.transport).toBe("test");
      expect(facts.shared).toBe(1);
      expect(facts.csp).toMatch(/^default-src 'self'; script-src 'self';/);
      expect([facts.lang, facts.dir]).toEqual(["en", "ltr"]);
      if (label === "meeting_recorder") expect(facts.bodyClass).toBe("recorder-window platform-other");
      expect(p.errors).toEqual([]);
    }
  });

  it("starts the main page inside the shell: platform, app, and the settings read", async () => {
    const main = await bridge.open("main");
    await main.page.waitForSelector("[data-testid=app]", { state: "attached" });
    expect(await main.page.evaluate(() => document.documentElement.dataset.platform)).toBe("linux");
    const settings = await bridge.waitForInvoke((r) => r.cmd === "get_app_settings" && r.reply !== undefined);
    expect(settings.label).toBe("main");
    expect(settings.reply && "ok" in settings.reply).toBe(true);
    expect(await main.page.locator("text=Browser Preview").count()).toBe(0);
    // The three families come with the pages; nothing was fetched from anywhere else.
    const faces = await main.page.evaluate(async () => {
      const families = ['16px "Inter"', '16px "Source Serif 4 Variable"', '16px "JetBrains Mono"'];
      return Promise.all(families.map(async (f) => (await document.fonts.load(f, "Ag")).length > 0));
    });
    expect(faces).toEqual([true, true, true]);
    expect(bridge.refused).toEqual([]);
  });

  it("serves the main page, with working modules, for a path that is no page", async () => {
    const main = await bridge.open("main", { path: "/no/such" });
    await main.page.waitForSelector("[data-testid=app]", { state: "attached" });
    expect(main.errors).toEqual([]);
  });

  it("shows the browser-preview card and reports nothing without any transport", async () => {
    const plain = await bridge.open("main", { bridge: false });
    await plain.page.getByText("Browser Preview").waitFor();
    await expect(plain.page.getByText("If the desktop window is hidden, check the menu bar or tray.").count()).resolves.toBe(1);
    expect(await plain.page.evaluate(() => document.documentElement.dataset.platform)).toBeUndefined();
    // No error reporting outside the shell: an uncaught error goes nowhere.
    await plain.page.evaluate(() => setTimeout(() => { throw new Error("outside"); }, 0));
    expect(await plain.page.evaluate(() => window.__vellumioTest.transport())).toBe("none");
    // Every call fails with a runtime error, which the bindings rethrow.
    const failure = await plain.page.evaluate(() =>
      window.__vellumioTest.commands.getAppSettings!().then(
        () => "resolved",
        (e: unknown) => (e instanceof TypeError ? "TypeError" : String(e)),
      ),
    );
    expect(failure).toBe("TypeError");
    expect(bridge.invokes).toEqual([]);
  });
});
