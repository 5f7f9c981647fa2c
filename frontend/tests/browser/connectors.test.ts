// The Connectors page against the real program, signed in from a stored session, with the
// product cloud's connector endpoints as a loopback stand-in: the accounts and what depends on
// them, a connect finished "in the browser", the detail with its limits and chat switch, a
// disconnect that asks first, a refused connect shown on its card, and the usage report counted
// from the vault's chat traces.
import { createHash } from "node:crypto";
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { ConnectorCloud } from "../support/connectorCloud";
import type { CloudConnector } from "../support/connectorCloud";

const FIXTURE = "/tests/pages/settings/index.html";
const USER = "user-1";
const APP = "data/com.vellumio.desktop";
// The signed-in user's scope, as the program names its folder.
const VAULT = `${APP}/users/${createHash("sha256").update(USER).digest("hex").slice(0, 16)}/vault`;

let bridge: Bridge | undefined;
let cloud: ConnectorCloud | undefined;
afterEach(async () => {
  await bridge?.close();
  await cloud?.stop();
  bridge = undefined;
  cloud = undefined;
});

const connector = (toolkit: string, display_name: string, extra: Partial<CloudConnector> = {}): CloudConnector => ({
  toolkit,
  display_name,
  auth: "oauth2",
  configured: true,
  needs_user_api_key: false,
  connected_account_id: null,
  status: "NOT_CONNECTED",
  ...extra,
});

const routine = (id: string, name: string, tools: string) =>
  `---\nid: ${id}\ndisplay_name: ${name}\nenabled: true\ntrigger:\n  kind: manual\ntools: [${tools}]\n---\n\nDo it.\n`;

// One assistant message of a chat, with the connector tool it called.
const chat = (id: string, tool: string) =>
  `${JSON.stringify({ id: `m-${id}`, role: "assistant", content: "a", created_at: new Date().toISOString(), steps: [{ type: "tool_call", id: "x", name: tool, args: "{}" }] })}\n`;

async function openSignedIn(files: Record<string, string> = {}): Promise<BridgePage> {
  bridge = await Bridge.start({
    env: { VELLUMIO_API_URL: cloud!.base(), DBUS_SESSION_BUS_ADDRESS: "disabled:" },
    files: {
      [`${APP}/supabase-auth.json`]: JSON.stringify({ vellumio_session: { user_id: USER, access_token: "tok-1", refresh_token: "ref-1" } }),
      ...files,
    },
  });
  const main = await bridge.open("main", { path: `${FIXTURE}?page=connectors` });
  await main.page.getByTestId("connectors-page").waitFor();
  // The back end holds the session; the page learns it from its auth store.
  await main.page.evaluate(() => window.__vellumioStores.auth.setState({ isAuthenticated: true }));
  await main.page.locator("[data-testid=connectors-page][data-signed-in=true]").waitFor();
  return main;
}

it("lists the accounts, connects one in the browser, and disconnects another only after asking", async () => {
  cloud = await ConnectorCloud.start(
    [
      connector("GMAIL", "Gmail", { connected_account_id: "ca_1", status: "ACTIVE" }),
      connector("NOTION", "Notion"),
      connector("TAVILY", "Web search", { auth: "api_key", needs_user_api_key: true }),
      connector("OUTLOOK", "Outlook", { configured: false }),
    ],
    {
      GMAIL: [
        { slug: "GMAIL_FETCH_EMAILS", name: "Fetch", description: "Reads" },
        { slug: "GMAIL_SEND_EMAIL", name: "Send", description: "Sends" },
      ],
    },
  );
  const main = await openSignedIn({
    [`${VAULT}/.routines/brief/routine.md`]: routine("brief", "Brief", "GMAIL_FETCH_EMAILS, search_vault"),
  });
  const page = main.page;

  // Gmail is the user's and a routine needs it; the rest are offered.
  const gmail = page.getByTestId("connector-account-GMAIL");
  await gmail.waitFor();
  expect(await gmail.getByTestId("connector-state").textContent()).toBe("Connected");
  expect(await gmail.textContent()).toContain("OAuth · 1 routine");
  expect(await gmail.getByTestId("connector-used-by").textContent()).toBe("Used by Brief.");
  const tavily = page.getByTestId("connector-available-TAVILY");
  expect(await tavily.textContent()).toContain("Your own API key · API key");
  // A key-based connector cannot start without its key.
  expect(await tavily.getByRole("button", { name: "Connect" }).isDisabled()).toBe(true);
  await tavily.getByLabel("Paste your API key").fill("tv-secret");
  expect(await tavily.getByRole("button", { name: "Connect" }).isDisabled()).toBe(false);
  expect(await page.getByTestId("connector-available-OUTLOOK").textContent()).toContain("Not yet available");

  // Connecting Notion opens the cloud's address in the browser, then polls until it is active.
  const notion = page.getByTestId("connector-available-NOTION");
  await notion.getByRole("button", { name: "Connect" }).click();
  await notion.getByRole("button", { name: "Waiting…" }).waitFor();
  await page.getByTestId("connector-account-NOTION").getByTestId("connector-state").filter({ hasText: "Connected" }).waitFor();
  expect(bridge!.program.effects("open").map((e) => e.url)).toEqual([`${cloud.base()}/connect/NOTION`]);
  expect(bridge!.calls("connect_connector").map((r) => r.args)).toEqual([{ toolkit: "NOTION", apiKey: null }]);
  expect(cloud.requests.filter((r) => r.target === "POST /api/connectors/connect").map((r) => JSON.parse(r.body))).toEqual([{ toolkit: "NOTION", api_key: null }]);
  expect(cloud.requests.every((r) => r.authorization === "Bearer tok-1")).toBe(true);

  // Gmail's detail: what it can do, who depends on it, its limits and the chat switch.
  await gmail.getByRole("button", { name: "Manage" }).click();
  const detail = page.getByTestId("connector-detail");
  await detail.getByRole("heading", { name: "Gmail" }).waitFor();
  expect(await detail.textContent()).toContain("OAuth · 2 capabilities");
  expect(await detail.getByTestId("connector-capabilities").textContent()).toContain("— used by Brief");
  expect(await detail.getByTestId("connector-detail-footer").textContent()).toContain("Disconnecting pauses 1 of 1 routines that use it.");
  const limit = detail.getByRole("checkbox", { name: /Only mail from the last 90 days/ });
  expect(await limit.isChecked()).toBe(true);
  await limit.click();
  await bridge!.waitForInvoke((r) => r.cmd === "set_connector_limit" && r.reply !== undefined);
  // The page draws the answer a moment after the bridge has passed it on.
  await expect.poll(() => limit.isChecked()).toBe(false);
  expect(bridge!.calls("set_connector_limit").map((r) => r.args)).toEqual([{ toolkit: "GMAIL", key: "recent_only", enabled: false }]);
  await detail.getByRole("checkbox", { name: /Allow in chat/ }).click();
  await bridge!.waitForInvoke((r) => r.cmd === "set_connector_chat_enabled" && r.reply !== undefined);
  expect(await bridge!.program.call("connectors_enabled_in_chat")).toEqual(["GMAIL"]);

  // Disconnecting asks first, naming what would pause; cancelling leaves the account.
  await detail.getByRole("button", { name: "Disconnect", exact: true }).click();
  const dialog = page.getByTestId("connector-disconnect-dialog");
  await dialog.waitFor();
  expect(await page.getByRole("dialog").getByRole("heading").textContent()).toBe("Disconnect Gmail?");
  expect(await dialog.textContent()).toContain("Brief — every run; it has no other account to reach");
  await page.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  expect(bridge!.calls("disconnect_connector")).toEqual([]);
  await detail.getByRole("button", { name: "Disconnect", exact: true }).click();
  await page.getByRole("button", { name: "Disconnect Gmail" }).click();
  // Back on the list, Gmail is offered again and the cloud forgot the account.
  await page.getByTestId("connector-available-GMAIL").waitFor();
  expect(await page.getByTestId("connector-account-GMAIL").count()).toBe(0);
  expect(bridge!.calls("disconnect_connector").map((r) => r.args)).toEqual([{ connectedAccountId: "ca_1" }]);
  expect(cloud.requests.filter((r) => r.target === "POST /api/connectors/disconnect").map((r) => JSON.parse(r.body))).toEqual([{ connected_account_id: "ca_1" }]);
  expect(cloud.find("GMAIL")!.connected_account_id).toBeNull();
  expect(main.errors).toEqual([]);
});

it("shows a refused connect on its card, and counts the calls of the chat traces by connector", async () => {
  cloud = await ConnectorCloud.start([connector("NOTION", "Notion"), connector("GMAIL", "Gmail", { connected_account_id: "ca_1", status: "EXPIRED" })]);
  cloud.refuseConnect.add("NOTION");
  const main = await openSignedIn({
    [`${VAULT}/.routines/brief/routine.md`]: routine("brief", "Brief", "GMAIL_FETCH_EMAILS"),
    [`${VAULT}/chats/knowledge/one.jsonl`]: chat("one", "GMAIL_FETCH_EMAILS"),
    [`${VAULT}/chats/knowledge/two.jsonl`]: chat("two", "GMAIL_SEND_EMAIL"),
    [`${VAULT}/chats/knowledge/three.jsonl`]: chat("three", "NOTION_FETCH_ROW"),
  });
  const page = main.page;

  // An expired account: a banner naming the routine it pauses, and the card asks to reconnect.
  const banner = page.getByTestId("connector-lost-GMAIL");
  await banner.waitFor();
  expect(await banner.textContent()).toContain("Gmail lost access — the connection was revoked or expired. 1 routine is paused until you reconnect: Brief.");
  const gmail = page.getByTestId("connector-account-GMAIL");
  expect(await gmail.getByTestId("connector-state").textContent()).toBe("Needs reauth");
  expect(await gmail.getByTestId("connector-used-by").textContent()).toBe("Used by Brief (paused).");

  const notion = page.getByTestId("connector-available-NOTION");
  await notion.getByRole("button", { name: "Connect" }).click();
  await notion.locator(".settings-error").waitFor();
  expect(await notion.locator(".settings-error").textContent()).toBe("✗ Could not start connection: connectors/connect 502 Bad Gateway: provider unavailable");
  expect(await notion.getByRole("button", { name: "Connect" }).isDisabled()).toBe(false);
  expect(bridge!.program.effects("open")).toEqual([]);

  // The usage tab: the month by default, Gmail the busiest, its callers and tools.
  await page.getByRole("tab", { name: "Usage" }).click();
  const tiles = page.getByTestId("connectors-usage-tiles");
  await tiles.waitFor();
  const asked = bridge!.calls("connector_usage_report").map((r) => r.args);
  expect(new Set(asked.map((a) => JSON.stringify(a)))).toEqual(new Set(['{"days":30}']));
  expect(await tiles.textContent()).toContain("Tool calls3");
  expect(await tiles.textContent()).toContain("Reads · writes2 · 1");
  expect(await page.getByTestId("connector-usage-GMAIL").textContent()).toBe("Gmail · 2");
  await page.getByRole("heading", { name: "GMAIL · WHO'S CALLING IT" }).waitFor();
  expect(await page.getByTestId("connector-usage-callers").textContent()).toBe("Chat sessions — 2 calls");
  expect((await page.getByTestId("connector-usage-tools").locator("li").allTextContents()).sort()).toEqual(["GMAIL_FETCH_EMAILS — 1 read", "GMAIL_SEND_EMAIL — 1 write"]);
  await page.getByRole("combobox", { name: "Window" }).selectOption("all");
  await bridge!.waitForInvoke((r) => r.cmd === "connector_usage_report" && (r.args as { days: unknown }).days === null && r.reply !== undefined);
  expect(bridge!.calls("connector_usage_report").slice(asked.length).map((r) => r.args)).toEqual([{ days: null }]);
  expect(main.errors).toEqual([]);
});

it("asks a signed-out user to sign in, and asks the cloud nothing", async () => {
  cloud = await ConnectorCloud.start([connector("GMAIL", "Gmail")]);
  bridge = await Bridge.start({ env: { VELLUMIO_API_URL: cloud.base() } });
  const main = await bridge.open("main", { path: `${FIXTURE}?page=connectors` });
  await main.page.getByTestId("connectors-page").waitFor();
  expect(await main.page.getByTestId("connectors-page").textContent()).toBe("ConnectorsSign in to connect Gmail, Outlook, Notion, and web search.");
  expect(await main.page.getByRole("tab").count()).toBe(0);
  expect(cloud.requests).toEqual([]);
  expect(main.errors).toEqual([]);
});
