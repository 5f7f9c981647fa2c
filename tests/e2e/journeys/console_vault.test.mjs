// The console programs over a vault made in the window, as an outside AI client meets it: the
// server started the way a client starts it (the desktop's environment, no roots), asked about
// what the person wrote and pasted there.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, symlinkSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, newNoteFromHome, pasteRedPicture, pastOnboarding } from "../desktop.mjs";

const repo = path.resolve(import.meta.dirname, "../../..");
const SERVER = path.join(repo, "build/vellumio-mcp");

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
    await newNoteFromHome(s, desktop, "Whiteboard");
    await desktop.clickElement(s, "//*[@data-testid='rich-editor']");
    await desktop.type("Pour the footings before the frost. Board photo: ");
    await pasteRedPicture(desktop, artifacts);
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
