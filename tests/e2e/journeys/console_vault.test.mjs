// The console programs over a vault made in the window, as an outside AI client meets it: the
// server started the way a client starts it (the desktop's environment, no roots), asked about
// what the person wrote and pasted there.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, pastOnboarding, shown } from "../desktop.mjs";

const repo = path.resolve(import.meta.dirname, "../../..");
const SERVER = path.join(repo, "build/vellumio-mcp");

// A 2 × 2 red PNG.
const RED_PNG = Buffer.from(
  "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a73000000164944415478da63f8cfc0c0f09f818181e13f030300001cfc03fd1b3c5b320000000049454e44ae426082",
  "hex",
);

// One client session: initialize, then each tool call; the answers by id. A tool's error fails
// with its message.
function askServer(env, calls) {
  const requests = [{ jsonrpc: "2.0", id: 0, method: "initialize", params: { protocolVersion: "2024-11-05", capabilities: {}, clientInfo: { name: "journey", version: "1" } } }, { jsonrpc: "2.0", method: "notifications/initialized" }];
  calls.forEach(([name, args], i) => requests.push({ jsonrpc: "2.0", id: i + 1, method: "tools/call", params: { name, arguments: args } }));
  const r = spawnSync(SERVER, [], { env, input: requests.map((q) => JSON.stringify(q) + "\n").join(""), encoding: "utf8", timeout: 60_000 });
  assert.equal(r.status, 0, r.stderr);
  const answers = r.stdout.trim().split("\n").map((line) => JSON.parse(line));
  return calls.map((call, i) => {
    const answer = answers.find((a) => a.id === i + 1);
    assert.ok(answer?.result, `${call[0]} ${JSON.stringify(call[1])}: ${JSON.stringify(answer?.error)} (${r.stderr})`);
    return answer.result;
  });
}
const value = (result) => JSON.parse(result.content[0].text);

// The markdown file below `dir` whose text holds `needle`.
function markdownWith(dir, needle) {
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !entry.name.endsWith(".md")) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    const text = readFileSync(file, "utf8");
    if (text.includes(needle)) return { file, text };
  }
  return null;
}

journey(
  "a note typed and a picture pasted in the window, on a vault whose folders lie on another disk, are what an AI client reads and sees",
  async ({ s, desktop, artifacts }) => {
    await pastOnboarding(s);
    await desktop.clickElement(s, "//*[@data-testid='home-new-note']");
    await eventually("the new-page dialog", () => s.run("const e = document.activeElement; return !!e && e.classList.contains('vault-dialog-input');"));
    await desktop.type("Whiteboard");
    await desktop.key("Return");
    await eventually("the new page", () => shown(s, "note-page"), 30_000);
    await desktop.clickElement(s, "//*[@data-testid='rich-editor']");
    await desktop.type("Pour the footings before the frost. Board photo: ");
    mkdirSync(artifacts, { recursive: true });
    const shot = path.join(artifacts, "shot.png");
    writeFileSync(shot, RED_PNG);
    // xclip stays behind to serve the clipboard: started apart, so that nothing waits for it.
    await desktop.run("sh", ["-c", 'xclip -selection clipboard -t image/png -i "$0" >/dev/null 2>&1 </dev/null &', shot]);
    await desktop.key("ctrl+v");
    const disk = path.join(s.root, "disk", "folders");
    const saved = await eventually("the note saved on the other disk with its picture", () => {
      const found = markdownWith(disk, "Pour the footings");
      return found && /!\[[^\]]*\]\(\.\/[^)]+\.png\)/.test(found.text) ? found : null;
    }, 30_000);
    const picture = /!\[[^\]]*\]\(\.\/([^)]+)\)/.exec(saved.text)[1];
    const dir = path.relative(disk, path.dirname(saved.file));

    // The note as the client finds it: listed, read, searched.
    const notes = await eventually("the note in the notes index", () => {
      const [listed] = askServer(s.homeEnv(), [["list_notes", {}]]);
      return value(listed).notes.find((n) => n.title === "Whiteboard");
    }, 30_000);
    const [read, found, listed, viewed] = askServer(s.homeEnv(), [
      ["read_note", { slug: notes.slug }],
      ["search_notes", { query: "footings" }],
      ["list_images", { dir }],
      ["view_image", { dir: `folders/${dir}`, filenames: [picture] }],
    ]);
    assert.equal(value(read).body, readFileSync(saved.file, "utf8"));
    assert.deepEqual(value(found).notes.map((n) => n.slug), [notes.slug]);
    assert.deepEqual(value(listed).images.map((i) => [i.filename, i.width, i.height]), [[picture, 2, 2]]);
    assert.deepEqual(value(viewed).shown, [picture]);
    assert.equal(viewed.content[1]?.type, "image", viewed.content[0].text);
    assert.equal(viewed.content[1].width, 2);
  },
  {
    session: {
      // The vault's folders moved to another disk and linked back, before the first start.
      furnish: (root) => {
        const disk = path.join(root, "disk", "folders");
        mkdirSync(disk, { recursive: true });
        mkdirSync(path.join(root, USER, "vault"), { recursive: true });
        symlinkSync(disk, path.join(root, USER, "vault", "folders"));
      },
    },
  },
);
