// The auth store of the main page against the real program and a loopback stand-in for the
// hosted sign-in service.
import { afterEach, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import { AuthStandIn } from "../support/authService";
import type { BridgePage } from "../support/bridge";

let bridge: Bridge | null = null;
let service: AuthStandIn | null = null;
afterEach(async () => {
  await bridge?.close();
  await service?.down();
  bridge = null;
  service = null;
});

async function start(): Promise<{ b: Bridge; s: AuthStandIn }> {
  service = await AuthStandIn.start();
  bridge = await Bridge.start();
  const s = service;
  await bridge.forward("http://auth.localhost", () => s.base());
  return { b: bridge, s };
}

const auth = (p: BridgePage) =>
  p.page.evaluate(() => {
    const a = window.__vellumioStores.auth.getState();
    return { isLoading: a.isLoading, isAuthenticated: a.isAuthenticated, error: a.error, user: a.user };
  });

it("keeps the program's stored session signed in while the service is down at start", async () => {
  const { b, s } = await start();
  const tokens = s.mint();
  await b.program.call("set_auth_session", {
    session: { ...tokens, expires_at: null, user: { id: s.user.id, email: s.user.email, display_name: "Ada", avatar_url: null, provider: "google" } },
  });
  await s.down();
  const main = await b.open("main");
  await expect.poll(async () => (await auth(main)).isLoading, { timeout: 60_000 }).toBe(false);
  await expect.poll(async () => (await auth(main)).isAuthenticated, { timeout: 60_000 }).toBe(true);
  expect((await auth(main)).user).toMatchObject({ id: s.user.id, email: s.user.email });
  // Every attempt to reach the service was refused; the program's session is unchanged.
  expect(s.requests).toEqual([]);
  expect(await b.program.call("get_auth_session", {})).toMatchObject({ access_token: tokens.access_token });
});

it("signs in only through the callback of the sign-in this page started, with its state", async () => {
  const { b, s } = await start();
  const main = await b.open("main");
  const ignored: string[] = [];
  main.page.on("console", (m) => {
    if (m.text().includes("[auth] ignoring unexpected callback")) ignored.push(m.text());
  });
  await expect.poll(async () => (await auth(main)).isLoading, { timeout: 60_000 }).toBe(false);
  const link = (state: string | null) => {
    const t = s.mint();
    return `vellumio://auth/callback?access_token=${t.access_token}&refresh_token=${t.refresh_token}${state === null ? "" : `&state=${state}`}`;
  };
  const deliver = (links: string[]) => b.injectEvent(main, "deep-link://new-url", links);

  // No sign-in pending: nothing is taken.
  await deliver([link("made-up")]);
  // A pending sign-in, then links with a missing or a wrong state, one emitted by a page itself.
  await main.page.evaluate(() => window.__vellumioStores.auth.getState().signInWithGoogle());
  const opened = b.program.effects("open").map((e) => String(e.url)).at(-1)!;
  const address = new URL(opened);
  expect(`${address.origin}${address.pathname}`).toBe("http://signin.localhost/auth");
  expect(address.searchParams.get("flow")).toBe("desktop");
  const state = address.searchParams.get("state")!;
  expect(state).toMatch(/^[0-9a-f]{64}$/);
  await deliver([link(null), link(`${state}x`)]);
  await main.page.evaluate((l) => window.__vellumioTest.emit("deep-link-url", l), link("wrong"));
  await expect.poll(() => ignored.length, { timeout: 60_000 }).toBe(4);
  expect(await b.program.call("get_auth_session", {})).toBeNull();
  expect((await auth(main)).isAuthenticated).toBe(false);

  // The sign-in page hands the session to the program's listener with the state it was given.
  expect(await s.completeSignIn(opened)).toBe(200);
  await expect.poll(async () => (await auth(main)).isAuthenticated, { timeout: 60_000 }).toBe(true);
  await expect
    .poll(() => b.program.call("get_auth_session", {}), { timeout: 60_000 })
    .toMatchObject({ user: { id: s.user.id, email: s.user.email, display_name: s.user.full_name, provider: "google" } });

  // Used up: the same state again, now through the plugin's list, changes nothing.
  const before = await b.program.call("get_auth_session", {});
  await deliver([link(state)]);
  await expect.poll(() => ignored.length, { timeout: 60_000 }).toBe(5);
  expect(await b.program.call("get_auth_session", {})).toEqual(before);

  // The client's session item lives in the credential store, never in the auth file.
  const { readFileSync } = await import("node:fs");
  const file = readFileSync(`${b.program.home}/data/com.vellumio.desktop/supabase-auth.json`, "utf8");
  expect(JSON.parse(file)["hosted-auth-session"]).toBe(true);
  expect(file).not.toContain("refresh-");
  expect(file).not.toContain(".c2ln");
});

it("shows the start-up listener's failure and opens no sign-in address", async () => {
  const { b } = await start();
  const main = await b.open("main");
  const hold = b.hold("start_auth_callback");
  const signing = main.page.evaluate(() => window.__vellumioStores.auth.getState().signInWithGoogle());
  await hold.called;
  hold.release((reply) => ({ id: reply.id, err: "Failed to start auth callback: address in use" }));
  await signing;
  expect((await auth(main)).error).toBe("Failed to start auth callback: address in use");
  expect(b.program.effects("open")).toEqual([]);
});
