// What the program's windows cost: the hidden satellite windows share the main window's web
// process instead of each keeping one of their own, and one of them still shows at once when
// asked, drawn by that same process.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { eventually, journey, pastOnboarding, programsOf } from "../desktop.mjs";

// The web engine's page processes the session's program started.
function webProcesses(s) {
  return programsOf(s.root, null).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

async function windows(desktop, s) {
  const all = [];
  for (const pid of s.pids()) all.push(...(await desktop.windowsOf(pid)));
  return all.sort();
}

journey("the hidden satellite windows share the main window's one web process, and one shows at once from it", async ({ s, desktop }) => {
  await pastOnboarding(s);
  // Every window the program makes at start has its view by the time its handle is listed.
  const handles = await eventually("the satellites' views", async () => {
    const list = await s.call("GET", "/window/handles");
    return list.length >= 3 ? list : null;
  }, 30_000);
  assert.ok(handles.length >= 3, JSON.stringify(handles));
  assert.deepEqual(webProcesses(s).length, 1, `web processes: ${webProcesses(s).join(", ")}`);

  // Each hidden satellite's page knows it is hidden, which is what keeps its meters from
  // drawing levels nobody sees.
  const main = await s.call("GET", "/window");
  const pages = [];
  for (const handle of handles) {
    await s.call("POST", "/window", { handle });
    pages.push(await s.run("return [location.pathname, document.visibilityState];"));
  }
  await s.call("POST", "/window", { handle: main });
  const miniBar = pages.find(([where]) => where.includes("mini-bar"));
  assert.deepEqual(miniBar?.[1], "hidden", JSON.stringify(pages));

  const before = await windows(desktop, s);
  await s.invoke("toggle_quick_ask", {});
  const added = await eventually("the quick-ask window", async () => {
    const now = (await windows(desktop, s)).filter((id) => !before.includes(id));
    return now.length ? now : null;
  }, 10_000);
  assert.equal(added.length, 1);
  assert.equal(webProcesses(s).length, 1, "showing a satellite starts no web process");
  const quickAsk = handles[pages.findIndex(([where]) => where.includes("quick-ask"))];
  assert.ok(quickAsk, JSON.stringify(pages));
  await s.call("POST", "/window", { handle: quickAsk });
  await eventually("the shown quick-ask page to read visible", async () => (await s.run("return document.visibilityState;")) === "visible", 10_000);
  await s.call("POST", "/window", { handle: main });
});
