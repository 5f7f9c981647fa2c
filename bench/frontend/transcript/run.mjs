// The Transcript tab with 5,000 turns against a plain list of the same 5,000 texts, in one
// Chromium: the time from rendering to the first painted frame, and the time to scroll from top
// to bottom in 100 jumps of one frame each. Each side runs five times on a fresh page, in
// alternation; the medians are printed, and the tab's total as a multiple of the list's.
// Plain timings, run by hand: bench/frontend/transcript/run.sh (it builds the test pages first).
import { readFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, "../../../frontend");
const dist = path.join(frontend, "dist-test");
const { chromium } = createRequire(path.join(frontend, "package.json"))("playwright-core");

const COUNT = Number(process.env.TRANSCRIPT_BENCH_SEGMENTS ?? 5000);
const STEPS = 100;
const RUNS = 5;
const ORIGIN = "http://vellumio.localhost";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".woff": "font/woff", ".svg": "image/svg+xml", ".png": "image/png" };

if (!existsSync(path.join(dist, "tests/pages/transcript-bench/index.html"))) {
  console.error(`no test build of the bench page in ${dist} (vite build --mode test)`);
  process.exit(1);
}

const browser = await chromium.launch({ executablePath: process.env.VELLUMIO_CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-dev-shm-usage"] });
const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
// Only the test build is served; nothing leaves the machine.
await context.route("**/*", (route) => route.abort("blockedbyclient"));
await context.route(`${ORIGIN}/**`, (route) => {
  const rel = decodeURIComponent(new URL(route.request().url()).pathname);
  const file = path.join(dist, path.normalize(rel));
  if (!file.startsWith(dist + path.sep) || !existsSync(file)) return route.fulfill({ status: 404, body: "" });
  return route.fulfill({ status: 200, contentType: TYPES[path.extname(file)] ?? "application/octet-stream", body: readFileSync(file) });
});

async function once(kind) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  await page.goto(`${ORIGIN}/tests/pages/transcript-bench/index.html`);
  await page.waitForFunction(() => typeof window.__transcriptBench === "function");
  const result = await page.evaluate(([k, n, s]) => window.__transcriptBench(k, n, s), [kind, COUNT, STEPS]);
  await page.close();
  if (errors.length) throw errors[0];
  return result;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = { tab: [], plain: [] };
for (let r = 0; r < RUNS; r++) for (const kind of r % 2 ? ["plain", "tab"] : ["tab", "plain"]) results[kind].push(await once(kind));
await browser.close();

const summary = {};
for (const kind of ["tab", "plain"]) {
  const rs = results[kind];
  summary[kind] = { render: median(rs.map((x) => x.renderMs)), scroll: median(rs.map((x) => x.scrollMs)), total: median(rs.map((x) => x.renderMs + x.scrollMs)), rows: rs[0].rows };
}
const line = (name, s) => `${name.padEnd(22)} render ${s.render.toFixed(1).padStart(8)} ms   scroll ${s.scroll.toFixed(1).padStart(8)} ms   total ${s.total.toFixed(1).padStart(8)} ms   rows in the document ${s.rows}`;
console.log(`${COUNT} segments, ${STEPS} scroll jumps, median of ${RUNS} runs`);
console.log(line("Transcript tab", summary.tab));
console.log(line("plain list (peer)", summary.plain));
console.log(`tab / peer: ${(summary.tab.total / summary.plain.total).toFixed(3)}x`);
