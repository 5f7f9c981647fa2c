// The markdown view over a note the program stores, and the pages' content-security policy.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ASSET_ORIGIN, Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";

let bridge: Bridge;
beforeEach(async () => {
  bridge = await Bridge.start();
});
afterEach(async () => {
  await bridge.close();
});

// A 1×1 PNG.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

async function showNote(markdown: string): Promise<BridgePage> {
  const note = (await bridge.program.call("create_note", { folderId: "Inbox", title: "Fixture" })) as { id: string };
  await bridge.program.call("update_note", { noteId: note.id, markdown, title: null });
  const page = await bridge.open("main", { path: `/tests/pages/markdown/index.html?note=${encodeURIComponent(note.id)}` });
  await page.page.waitForSelector("[data-testid=markdown-ready]");
  return page;
}

describe("markdown", () => {
  it("shows raw HTML as text and runs none of it", async () => {
    const hostile = [
      '<img src=x onerror="window.__x=1">',
      "",
      "[click me](javascript:window.__x=2)",
      "",
      "<script>window.__x=3</script>",
      "",
      '<a href="https://example.org" onclick="window.__x=4">raw link</a>',
      "",
      "![pic](javascript:window.__x=5)",
    ].join("\n");
    const { page, errors } = await showNote(hostile);
    const view = page.locator(".markdown");
    const facts = await page.evaluate(() => {
      const root = document.querySelector(".markdown")!;
      return {
        x: (window as unknown as { __x?: unknown }).__x,
        elements: [...root.querySelectorAll("img, script, a, iframe")].map((e) => e.tagName),
        text: (root as HTMLElement).innerText,
      };
    });
    expect(facts.x).toBeUndefined();
    expect(facts.elements).toEqual([]);
    expect(facts.text).toContain('<img src=x onerror="window.__x=1">');
    expect(facts.text).toContain("<script>window.__x=3</script>");
    expect(facts.text).toContain("click me");
    await expect(view.getByText("click me").count()).resolves.toBe(1);
    expect(errors).toEqual([]);
  });

  it("opens allowed links through the shell's opener and shows allowed images", async () => {
    const file = path.join(bridge.program.home, "pixel.png");
    writeFileSync(file, PIXEL);
    const local = `${ASSET_ORIGIN}/${encodeURIComponent(file)}`;
    const { page } = await showNote(
      [
        "[site](https://example.org/page) and [mail](mailto:someone@example.org) and [file](file:///etc/passwd)",
        "",
        `![local](${local})`,
        "",
        "![inline](data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==)",
      ].join("\n"),
    );
    const links = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLAnchorElement>(".markdown a")].map((a) => a.getAttribute("href")),
    );
    expect(links).toEqual(["https://example.org/page", "mailto:someone@example.org"]);

    await page.getByText("site").click();
    const open = await bridge.waitForInvoke((r) => r.cmd === "plugin:opener|open_url");
    expect(open).toMatchObject({ label: "main", args: { url: "https://example.org/page" } });
    // The page did not navigate away.
    expect(page.url()).toContain("/tests/pages/markdown/");

    const images = await page.evaluate(async () => {
      const imgs = [...document.querySelectorAll<HTMLImageElement>(".markdown img")];
      await Promise.all(imgs.map((i) => (i.complete ? null : new Promise((r) => i.addEventListener("load", r, { once: true })))));
      return imgs.map((i) => [i.alt, i.naturalWidth]);
    });
    expect(images).toEqual([
      ["local", 1],
      ["inline", 1],
    ]);
  });
});

describe("content-security policy", () => {
  it("blocks an injected inline script and reports the violation", async () => {
    const main = await bridge.open("main");
    await main.page.waitForSelector("[data-testid=app]", { state: "attached" });
    const result = await main.page.evaluate(
      () =>
        new Promise<{ directive: string; ran: unknown }>((resolve) => {
          document.addEventListener("securitypolicyviolation", (e) => {
            if (e.violatedDirective.startsWith("script-src")) {
              resolve({ directive: e.violatedDirective, ran: (window as unknown as { __z?: unknown }).__z });
            }
          });
          const s = document.createElement("script");
          s.textContent = "window.__z = 1";
          document.body.appendChild(s);
        }),
    );
    expect(result.directive).toMatch(/^script-src/);
    expect(result.ran).toBeUndefined();
  });
});
