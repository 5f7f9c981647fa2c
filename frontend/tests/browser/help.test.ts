// The help panel and the problem report on the main window against the real program: the report
// is composed from the program's diagnostics and log, sent through it, and falls back to an
// e-mail that the program's opener prints; the chat service hears nothing before the user asks.
import { createServer } from "node:http";
import type { Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";

const LOG = "state/com.vellumio.desktop/logs/vellumio.log";
const KEY = "0123456789abcdef0123456789abcdef";

let bridge: Bridge | null = null;
let server: Server | null = null;
afterEach(async () => {
  await bridge?.close();
  bridge = null;
  await new Promise((resolve) => (server ? server.close(resolve) : resolve(null)));
  server = null;
});

async function openMain(b: Bridge, key?: string): Promise<BridgePage> {
  await b.program.call("mark_onboarding_completed");
  // Past the first-run invitation to the tours, which would stand over the page.
  await b.program.call("mark_home_guide_seen");
  const main = await b.open("main", {
    beforeLoad: key
      ? async (page) => {
          await page.addInitScript((k) => Object.assign(window, { __vellumioTestHelpChatKey: k }), key);
        }
      : undefined,
  });
  await main.page.getByTestId("frame").waitFor();
  return main;
}

const mailBody = (url: string) => new URL(url).searchParams.get("body") ?? "";

it("sends a report with diagnostics and the fenced log by e-mail, and without the log when unticked", async () => {
  bridge = await Bridge.start({ files: { [LOG]: "first line\nsecond line\n" } });
  const b = bridge;
  const main = await openMain(b);
  const { page } = main;

  await page.getByTestId("sidebar-help").click();
  const panel = page.getByTestId("help-panel");
  expect(await panel.locator(".help-subtitle").textContent()).toBe("We're here");
  // No widget key in this build: no chat entry.
  expect(await page.getByTestId("help-chat").count()).toBe(0);
  await page.getByTestId("help-report").click();
  await panel.waitFor({ state: "detached" });
  const report = page.getByTestId("problem-report");
  const send = report.getByTestId("report-send");
  expect(await send.textContent()).toBe("Compose email");
  expect(await send.isDisabled()).toBe(true);
  await report.getByText(/^Attach the last \d+ log lines$/).waitFor();
  await report.getByTestId("report-text").fill("The recorder stopped.");
  await send.click();
  await report.waitFor({ state: "detached" });

  // The log went to the program once; its upload has nowhere to go here, so the lines are fenced.
  const uploads = b.calls("support_upload_log");
  expect(uploads).toHaveLength(1);
  const lines = (uploads[0]!.args as { lines: string[] }).lines;
  expect(lines.slice(0, 2)).toEqual(["first line", "second line"]);
  const opened = await b.program.waitForLine((l) => l.shell === "open");
  const url = String(opened.url);
  expect(url.startsWith("mailto:support@vellumio.com?subject=Vellumio%20problem%20report&body=")).toBe(true);
  const body = mailBody(url);
  expect(body.startsWith("The recorder stopped.\n\n---\nApp: ")).toBe(true);
  expect(body).toMatch(/\nDevice ID: \S+\n/);
  expect(body.endsWith(["Recent log:", "```", ...lines, "```"].join("\n"))).toBe(true);

  // Opened for a topic, with the log box unticked: the topic leads, no log and no upload.
  await page.evaluate(() => window.__vellumioStores.help.getState().openHelp("sync"));
  expect(await panel.locator(".help-subtitle").textContent()).toBe("Sync ran into a problem");
  await page.getByTestId("help-report").click();
  await report.getByTestId("report-text").fill("Nothing syncs.");
  await report.getByRole("checkbox").uncheck();
  await send.click();
  await report.waitFor({ state: "detached" });
  await expect.poll(() => b.program.effects("open").length).toBe(2);
  const second = mailBody(String(b.program.effects("open")[1]!.url));
  expect(second.startsWith("Sync ran into a problem\n\nNothing syncs.\n\n---\n")).toBe(true);
  expect(second).not.toMatch(/Recent log:|Log: /);
  expect(b.calls("support_upload_log")).toHaveLength(1);

  // The help center opens in the program's documentation window.
  await page.keyboard.press("Control+/");
  await page.getByTestId("help-docs").click();
  await panel.waitFor({ state: "detached" });
  const docs = await b.waitForInvoke((r) => r.cmd === "open_docs_window" && r.reply !== undefined);
  expect(docs.args).toEqual({ url: "https://docs.vellumio.com/" });
  expect(main.errors).toEqual([]);
});

it("with a widget key, reaches the chat service only once the user starts a conversation", async () => {
  const requests: string[] = [];
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c: Buffer) => (body += c.toString()));
    req.on("end", () => {
      requests.push(`${req.method} ${req.url} ${body}`);
      res.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" });
      res.end(JSON.stringify(req.url === "/widget/boot" ? { ready: true, unread: 2 } : {}));
    });
  });
  await new Promise<void>((resolve) => server!.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  bridge = await Bridge.start();
  const b = bridge;
  await b.forward("http://helpchat.localhost", () => base);
  const main = await openMain(b, KEY);
  const { page } = main;

  // The panel and the report open; the chat is offered and the report would go through it.
  await page.getByTestId("sidebar-help").click();
  await page.getByTestId("help-chat").waitFor();
  await page.getByTestId("help-report").click();
  expect(await page.getByTestId("report-send").textContent()).toBe("Send");
  await page.getByTestId("problem-report").getByRole("button", { name: "Cancel" }).click();
  await page.keyboard.press("Control+/");
  await page.getByTestId("help-chat").waitFor();
  expect(requests).toEqual([]);

  await page.getByTestId("help-chat").click();
  await page.getByTestId("help-panel").waitFor({ state: "detached" });
  const opened = await b.program.waitForLine((l) => l.shell === "open");
  const conversation = new URL(String(opened.url));
  expect(`${conversation.origin}${conversation.pathname}`).toBe("http://helpchat.localhost/widget/conversation");
  expect(conversation.searchParams.get("key")).toBe(KEY);
  // Booted, then (signed out) reset with the diagnostics attributes and the session tracked.
  expect(requests.map((r) => r.split(" ").slice(0, 2).join(" "))).toEqual([
    "POST /widget/boot",
    "POST /widget/reset",
    "POST /widget/attributes",
    "POST /widget/track",
  ]);
  expect(JSON.parse(requests[0]!.split(" ").slice(2).join(" "))).toMatchObject({ key: KEY, page_views: false });
  expect(await page.evaluate(() => window.__vellumioStores.help.getState())).toMatchObject({ runtime: "ready", unread: 2 });
  expect(main.errors).toEqual([]);
});
