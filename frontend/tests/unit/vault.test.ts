// The vault's pure rules: tree order, trails and crumbs, drop rules, the Inbox badge, open
// tasks and their tick-off, the coalesced saves of quick ticks, a renamed folder followed, and
// the vault section served from the tree's levels.
import { describe, expect, it } from "vitest";
import type { Folder, Note } from "../../src/gen/types";
import { badgeText, buildTree, childrenOf, folderPath, folderTrail, isNoopDrop, isWithin, levelOf, levelsNaming, openTasks, pageFolderId, rebase, tickTask } from "../../src/stores/vaultTree";
import type { DragItem } from "../../src/stores/vaultTree";
import { TaskTicker } from "../../src/stores/vaultTasks";
import { vaultCrumbs } from "../../src/views/vault/crumbs";
import { eachAtMost, initialBody } from "../../src/views/vault/FolderPage";
import { firstFolderId, levelsShown, routeOf, shownTrail } from "../../src/views/vault/VaultWorkspace";
import { bindCommands, unwrap } from "../../src/lib/commands";
import { createVaultStore, knownFolders } from "../../src/stores/vaultStore";

const folder = (id: string, over: Partial<Folder> = {}): Folder => ({
  id,
  parent_id: id.includes("/") ? id.slice(0, id.lastIndexOf("/")) : null,
  name: id.slice(id.lastIndexOf("/") + 1),
  icon: null,
  cover: null,
  cover_position: 0.5,
  position: 0,
  kind: "regular",
  created_at: "",
  updated_at: "",
  ...over,
});

describe("tree", () => {
  const folders = [
    folder("Zeta", { position: 1 }),
    folder("beta", { position: 1 }),
    folder("Alpha", { position: 2 }),
    folder("Inbox", { position: 0 }),
    folder("Inbox/standup"),
    folder("Inbox/ärger"),
    folder("Inbox/apple"),
    folder("Lost/child"),
    folder("Self", { parent_id: "Self" }),
  ];
  const tree = buildTree(folders, "de");
  it.each<[string, string | null, string[]]>([
    ["root: position, then name in locale order; orphans and self-parents at the root", null, ["Lost/child", "Inbox", "Self", "beta", "Zeta", "Alpha"]],
    ["equal positions ordered by name, accents in place", "Inbox", ["Inbox/apple", "Inbox/ärger", "Inbox/standup"]],
    ["a leaf has no children", "Inbox/apple", []],
  ])("%s", (_, parent, ids) => {
    expect(childrenOf(tree, parent).map((f) => f.id)).toEqual(ids);
  });

  it("builds the crumbs of a nested folder and of a page", () => {
    const actions = { clearSelection() {}, selectFolder() {}, renameFolder() {}, renameNote() {} };
    const labels = { vault: "Vault", untitled: "Untitled" };
    const trail = folderTrail(folders, "Inbox/standup");
    const nested = vaultCrumbs(labels, trail, null, actions);
    expect(nested.map((c) => c.label).join(" › ")).toBe("Vault › Inbox › standup");
    // Only the last crumb renames; the others select.
    expect(nested.map((c) => [!!c.onClick, !!c.onRename])).toEqual([[true, false], [true, false], [false, true]]);
    const page = vaultCrumbs(labels, trail, { id: "n", title: " " }, actions);
    expect(page.map((c) => c.label)).toEqual(["Vault", "Inbox", "standup", "Untitled"]);
    expect(folderTrail(folders, "gone")).toEqual([]);
  });

  it("gives every crumb of a folder or page its own icon, with the glyph for its kind behind it", () => {
    const actions = { clearSelection() {}, selectFolder() {}, renameFolder() {}, renameNote() {} };
    const mic = { kind: "lucide", name: "mic", tint: "purple" } as const;
    const trail = [folder("A", { icon: mic }), folder("A/m", { kind: "meeting" })];
    const crumbs = vaultCrumbs({ vault: "Vault", untitled: "Untitled" }, trail, { id: "n", title: "N", icon: { kind: "emoji", value: "🚀" } }, actions);
    expect(crumbs.map((c) => c.icon)).toEqual([
      { glyph: "vault" },
      { page: mic, fallback: "folder" },
      { page: null, fallback: "meeting" },
      { page: { kind: "emoji", value: "🚀" }, fallback: "page" },
    ]);
  });
});

describe("naming folders from the tree's levels", () => {
  it.each<[string, (string | null | undefined)[], string[]]>([
    ["a nested folder: the root and each ancestor", ["A/B/C"], ["", "A", "A/B"]],
    ["a top-level folder: the root alone", ["Inbox"], [""]],
    ["no folder names no level", [null, undefined, ""], []],
    ["shared ancestors once, shallowest first", ["Team 0/m2", "Inbox", "Team 0/m1", "A/B/C"], ["", "A", "Team 0", "A/B"]],
  ])("%s", (_, ids, levels) => {
    expect(levelsNaming(ids)).toEqual(levels);
  });

  it.each<[string, string]>([
    ["A/B/C", "A/B"],
    ["Inbox", ""],
    ["Team 0/m1", "Team 0"],
  ])("the level that lists %s is %j, the last of the levels naming it", (id, level) => {
    expect(levelOf(id)).toBe(level);
    expect(levelsNaming([id]).at(-1)).toBe(level);
  });

  it("names a folder from the levels that hold it as the whole list does", () => {
    const whole = [folder("Team 0", { name: "Team zero" }), folder("Team 0/m1", { name: "Standup" }), folder("Other")];
    const byLevel = Object.fromEntries(
      levelsNaming(["Team 0/m1"]).map((level) => [level, whole.filter((f) => (f.parent_id ?? "") === level).map((f) => ({ ...f, has_children: false }))]),
    );
    const known = knownFolders({ folders: [], childFolders: byLevel });
    expect(folderPath(known, "Team 0/m1")).toBe("Team zero / Standup");
    expect(folderPath(known, "Team 0/m1")).toBe(folderPath(whole, "Team 0/m1"));
  });
});

describe("the folder a page's pictures go into", () => {
  it("is the directory of the page's file, the top of the tree for a page there, none outside the tree", () => {
    const cases: [string, string | null][] = [
      ["folders/a/b/plan.md", "a/b"],
      ["folders/Inbox/plan.md", "Inbox"],
      ["folders/loose-idea.md", ""],
      ["notes/legacy.md", null],
      ["folders", null],
      ["folders/../x.md", null],
      ["/home/u/vault/folders/x.md", null],
    ];
    for (const [filePath, folder] of cases) expect(pageFolderId(filePath), filePath).toBe(folder);
  });
});

describe("drops", () => {
  const item = (kind: DragItem["kind"], id: string, parentId: string | null): DragItem => ({ kind, id, parentId });
  it.each<[string, DragItem, string, boolean]>([
    ["a page into its own folder", item("note", "n", "A"), "A", true],
    ["a page elsewhere", item("note", "n", "A"), "B", false],
    ["a meeting onto its parent", item("meeting", "A/m", "A"), "A", true],
    ["a meeting elsewhere", item("meeting", "A/m", "A"), "B", false],
    ["a folder onto itself", item("folder", "A", null), "A", true],
    ["a folder onto its child", item("folder", "A", null), "A/B", true],
    ["a folder onto a grandchild", item("folder", "A", null), "A/B/C", true],
    ["a folder onto a sibling sharing its prefix", item("folder", "A", null), "AB", false],
  ])("%s → no-op %s", (_, dragged, target, noop) => {
    expect(isNoopDrop(dragged, target)).toBe(noop);
  });
  it("rebases ids inside a moved folder only", () => {
    expect([rebase("A", "A", "X/A"), rebase("A/b", "A", "X/A"), rebase("AB", "A", "X/A")]).toEqual(["X/A", "X/A/b", "AB"]);
  });
  it.each([[0, null], [1, "1"], [99, "99"], [100, "99+"]])("badge for %i → %s", (n, text) => {
    expect(badgeText(n)).toBe(text);
  });
});

describe("open tasks", () => {
  const text = "# T\n- [ ] a\n  * [  ]   b  \n- [x] done\n- [ ]   \n-[]c\nplain [ ] d\n";
  it("finds list lines with an empty box and text", () => {
    expect(openTasks(text).map((t) => [t.index, t.line, t.text])).toEqual([
      [0, 1, "a"],
      [1, 2, "b"],
      [2, 5, "c"],
    ]);
  });
  it.each<[string, number, string | null]>([
    ["the second task, its white space kept", 1, "# T\n- [ ] a\n  * [x]   b  \n- [x] done\n- [ ]   \n-[]c\nplain [ ] d\n"],
    ["a task without spaces", 2, "# T\n- [ ] a\n  * [  ]   b  \n- [x] done\n- [ ]   \n-[x]c\nplain [ ] d\n"],
  ])("ticks %s", (_, index, want) => {
    expect(tickTask(text, openTasks(text)[index]!)).toBe(want);
  });
  it("finds a task again after earlier ticks or moved lines, and reports a vanished one", () => {
    const [a, b] = openTasks("- [ ] a\n- [ ] b\n");
    const afterA = tickTask("- [ ] a\n- [ ] b\n", a!)!;
    expect(tickTask(afterA, b!)).toBe("- [x] a\n- [x] b\n");
    expect(tickTask("new line\n- [ ] a\n- [ ] b\n", b!)).toBe("new line\n- [ ] a\n- [x] b\n");
    expect(tickTask("- [x] a\n- [x] b\n", b!)).toBeNull();
  });
  it.each([
    ["", "Ideas", "# Ideas\n\n"],
    ["  \n", "Ideas", "# Ideas\n\n"],
    ["body", "Ideas", "body"],
    ["", "", ""],
  ])("folder body %j of %j starts as %j", (body, name, want) => {
    expect(initialBody(body, name)).toBe(want);
  });
});

describe("quick ticks", () => {
  it("keeps one save in flight per source and saves the latest text after it", async () => {
    let disk = "- [ ] a\n- [ ] b\n- [ ] c\n";
    const saves: string[] = [];
    let inFlight = 0;
    let maxInFlight = 0;
    let releaseFirst!: () => void;
    const firstHeld = new Promise<void>((r) => (releaseFirst = r));
    const source = {
      key: "note:n",
      read: async () => disk,
      save: async (text: string) => {
        inFlight++;
        maxInFlight = Math.max(maxInFlight, inFlight);
        if (saves.length === 0) await firstHeld;
        saves.push(text);
        disk = text;
        inFlight--;
      },
    };
    const [a, b, c] = openTasks(disk);
    const ticker = new TaskTicker();
    const done = [ticker.tick(source, a!), ticker.tick(source, b!), ticker.tick(source, c!)];
    await new Promise((r) => setTimeout(r, 0));
    releaseFirst();
    expect(await Promise.all(done)).toEqual([true, true, true]);
    expect(maxInFlight).toBe(1);
    expect(disk).toBe("- [x] a\n- [x] b\n- [x] c\n");
    expect(saves.length).toBeLessThanOrEqual(2);
  });
  it("reports a failed save", async () => {
    const source = { key: "s", read: async () => "- [ ] a\n", save: async () => Promise.reject(new Error("disk full")) };
    expect(await new TaskTicker().tick(source, openTasks("- [ ] a\n")[0]!)).toBe(false);
  });
});

describe("where a folder known before its moves is now", () => {
  it("follows the renames and moves made since the mark, and not those before it", async () => {
    const answers: Record<string, Folder> = { "rename_folder:projects": folder("work"), "move_folder:work": folder("archive/work") };
    const store = createVaultStore(
      bindCommands(async (cmd, args) => {
        const { folderId } = args as { folderId?: string };
        return answers[`${cmd}:${folderId}`] ?? [];
      }),
    );
    const opened = store.getState().folderMoveMark();
    await store.getState().renameFolder("projects", "Work");
    const afterRename = store.getState().folderMoveMark();
    await store.getState().moveFolder("work", "archive");
    const { folderIdSince } = store.getState();
    expect([
      folderIdSince("projects", opened),
      folderIdSince("projects/plans", opened),
      folderIdSince("projects-old", opened),
      // A folder made under the old name after the rename is another folder.
      folderIdSince("projects", afterRename),
      folderIdSince("work", afterRename),
      folderIdSince("work", store.getState().folderMoveMark()),
    ]).toEqual(["archive/work", "archive/work/plans", "projects-old", "projects", "archive/work", "work"]);
  });
});

describe("following a renamed meeting folder", () => {
  it("moves the selection with the folder list, so the meeting's page is never left without its folder", async () => {
    const meeting = (id: string) => folder(id, { kind: "meeting" });
    const store = createVaultStore(
      bindCommands(async (cmd) => {
        if (cmd === "list_folders") return [folder("Inbox"), meeting("Inbox/budget-review")];
        return [];
      }),
    );
    store.setState({ folders: [folder("Inbox"), meeting("Inbox/call")], selection: { kind: "folder", id: "Inbox/call" }, openNote: null });
    const routes: string[] = [];
    const stop = store.subscribe((s) => routes.push(`${routeOf(s).kind}:${routeOf(s).folderId}`));
    await store.getState().followRename("Inbox/call", "Inbox/budget-review");
    stop();
    expect(new Set(routes)).toEqual(new Set(["meeting:Inbox/budget-review"]));
    expect(store.getState().selection).toEqual({ kind: "folder", id: "Inbox/budget-review" });
  });

  // The notes index is written as the title renames the folder, and its re-read can land before
  // the page hears of the title: the page is asked where its folder went. A folder deleted
  // meanwhile has nowhere to be found, and its page goes as before.
  const level = (...ids: string[]) => ids.map((id) => ({ ...folder(id, { kind: "meeting" }), has_children: false }));
  it.each([
    { found: "Inbox/budget-review", routes: ["meeting:Inbox/budget-review"], selection: "Inbox/budget-review" },
    { found: null, routes: ["empty:null"], selection: "Inbox/call" },
  ])("a re-read that no longer lists the folder shown asks the page where it is (found: $found)", async ({ found, routes: expected, selection }) => {
    const store = createVaultStore(
      bindCommands(async (cmd) => (cmd === "list_folder_children" ? level(...(found ? [found] : [])) : [])),
    );
    store.setState({ childFolders: { Inbox: level("Inbox/call") }, selection: { kind: "folder", id: "Inbox/call" }, openNote: null });
    const asked: string[] = [];
    store.getState().locateShownFolder("Inbox/call", async () => {
      asked.push("Inbox/call");
      return found;
    });
    const routes: string[] = [];
    const stop = store.subscribe((s) => routes.push(`${routeOf(s).kind}:${routeOf(s).folderId}`));
    await store.getState().refreshLoaded();
    stop();
    expect(asked).toEqual(["Inbox/call"]);
    expect(new Set(routes)).toEqual(new Set(expected));
    expect(store.getState().selection).toEqual({ kind: "folder", id: selection });
  });

  it("keeps the lists of the rename it followed over a re-read that started before it", async () => {
    let releaseStale!: () => void;
    const staleHeld = new Promise<void>((resolve) => (releaseStale = resolve));
    let reads = 0;
    const store = createVaultStore(
      bindCommands(async (cmd) => {
        if (cmd !== "list_folder_children") return [];
        // The first read was asked before the rename and is answered after it was followed.
        if (++reads === 1) {
          await staleHeld;
          return level("Inbox/call");
        }
        return level("Inbox/budget-review");
      }),
    );
    store.setState({ childFolders: { Inbox: level("Inbox/call") }, selection: { kind: "folder", id: "Inbox/call" }, openNote: null });
    store.getState().locateShownFolder("Inbox/budget-review", async () => "Inbox/budget-review");
    const stale = store.getState().refreshLoaded();
    await store.getState().followRename("Inbox/call", "Inbox/budget-review");
    const routes: string[] = [];
    const stop = store.subscribe((s) => routes.push(`${routeOf(s).kind}:${routeOf(s).folderId}`));
    releaseStale();
    await stale;
    stop();
    expect(routes.every((r) => r === "meeting:Inbox/budget-review")).toBe(true);
    expect(store.getState().childFolders.Inbox!.map((f) => f.id)).toEqual(["Inbox/budget-review"]);
  });
});

describe("moving a page while the notes index lags", () => {
  const page = (id: string, folderId: string): Note => ({
    id,
    folder_id: folderId,
    title: id.split("/").pop()!,
    file_path: `${id}.md`,
    content_hash: null,
    kind: "user",
    icon: null,
    cover: null,
    cover_position: 50,
    created_at: "",
    updated_at: "",
  });

  it("shows the page in its new folder only, whatever the index still answers", async () => {
    const moved = page("Projects/plan", "Projects");
    // The index has not seen the move yet: the old folder still lists the page, the new one not.
    const store = createVaultStore(
      bindCommands(async (cmd, args) => {
        if (cmd === "move_note") return moved;
        if (cmd === "list_notes_in_folder") return (args as { folderId: string }).folderId === "Inbox" ? [page("Inbox/plan", "Inbox"), page("Inbox/other", "Inbox")] : [];
        return [];
      }),
    );
    store.setState({ notesByFolder: { Inbox: [page("Inbox/plan", "Inbox"), page("Inbox/other", "Inbox")], Archive: [] } });
    await store.getState().moveNote("Inbox/plan", "Projects");
    const lists = store.getState().notesByFolder;
    expect(lists.Inbox!.map((n) => n.id)).toEqual(["Inbox/other"]);
    expect(lists.Projects!.map((n) => n.id)).toEqual(["Projects/plan"]);
    expect(lists.Archive).toEqual([]);
  });

  // What a re-read asks for follows what the views hold: the tree's levels read, the page
  // lists loaded, and the whole folder list only once a view has loaded it.
  it.each([
    { whole: true, asks: ["list_folder_children:", "list_folder_children:Inbox", "list_folders", "list_notes_in_folder:Captures", "list_notes_in_folder:Inbox"] },
    { whole: false, asks: ["list_folder_children:", "list_folder_children:Inbox", "list_notes_in_folder:Captures", "list_notes_in_folder:Inbox"] },
  ])("reads every loaded list and level again when asked (whole list loaded: $whole)", async ({ whole, asks }) => {
    const calls: string[] = [];
    const store = createVaultStore(
      bindCommands(async (cmd, args) => {
        const a = args as { folderId?: string; parentId?: string | null };
        calls.push(cmd === "list_notes_in_folder" ? `${cmd}:${a.folderId}` : cmd === "list_folder_children" ? `${cmd}:${a.parentId ?? ""}` : cmd);
        if (cmd === "list_folders") return [folder("Inbox"), folder("Captures")];
        if (cmd === "list_folder_children") return a.parentId ? [] : [{ ...folder("Inbox"), has_children: false }, { ...folder("Captures"), has_children: false }];
        if (cmd === "list_notes_in_folder") return [page(`${a.folderId}/new`, "x")];
        return [];
      }),
    );
    store.setState({ notesByFolder: { Inbox: [], Captures: [] }, childFolders: { "": [], Inbox: [] }, folders: whole ? [folder("Inbox")] : [] });
    await store.getState().refreshLoaded();
    expect(calls.sort()).toEqual(asks);
    expect(store.getState().folders.map((f) => f.id)).toEqual(whole ? ["Inbox", "Captures"] : []);
    expect(store.getState().childFolders[""]!.map((f) => f.id)).toEqual(["Inbox", "Captures"]);
    expect(store.getState().notesByFolder.Captures!.map((n) => n.id)).toEqual(["Captures/new"]);
  });
});

// A vault of nested folders behind the folder commands, as the program answers them: ids are
// paths of slugs, names are what a person typed. Every command asked is counted.
function nestedVault() {
  const slug = (name: string) => name.toLowerCase().replace(/\s+/g, "-");
  let folders: Folder[] = [
    folder("inbox", { name: "Inbox" }),
    folder("projects", { name: "Projects", position: 1 }),
    folder("projects/harbour", { name: "Harbour" }),
    folder("projects/harbour/surveys", { name: "Surveys" }),
    folder("projects/harbour/surveys/north", { name: "North wall" }),
    folder("projects/harbour/surveys/north/soundings", { name: "Soundings", kind: "meeting" }),
  ];
  const asked: string[] = [];
  const moveTo = (id: string, to: string) => {
    folders = folders.map((f) => {
      if (!isWithin(f.id, id)) return f;
      const moved = rebase(f.id, id, to);
      return { ...f, id: moved, parent_id: moved.includes("/") ? moved.slice(0, moved.lastIndexOf("/")) : null };
    });
    return folders.find((f) => f.id === to)!;
  };
  const commands = bindCommands(async (cmd, raw) => {
    const a = (raw ?? {}) as { parentId?: string | null; folderId?: string; name?: string; newParentId?: string | null; icon?: unknown };
    asked.push(cmd);
    const under = (parent: string | null | undefined) => (parent ? `${parent}/` : "");
    switch (cmd) {
      case "list_folders":
        return folders;
      case "list_folder_children":
        return folders
          .filter((f) => f.parent_id === (a.parentId ?? null))
          .map((f) => ({ ...f, has_children: folders.some((c) => c.parent_id === f.id) }));
      case "create_folder": {
        const made = folder(`${under(a.parentId)}${slug(a.name!)}`, { name: a.name! });
        folders = [...folders, made];
        return made;
      }
      case "rename_folder": {
        const id = a.folderId!;
        const to = `${id.slice(0, id.lastIndexOf("/") + 1)}${slug(a.name!)}`;
        folders = folders.map((f) => (f.id === id ? { ...f, name: a.name! } : f));
        return moveTo(id, to);
      }
      case "move_folder":
        return moveTo(a.folderId!, `${under(a.newParentId)}${a.folderId!.slice(a.folderId!.lastIndexOf("/") + 1)}`);
      case "delete_folder":
        folders = folders.filter((f) => !isWithin(f.id, a.folderId!));
        return null;
      case "set_folder_icon":
        folders = folders.map((f) => (f.id === a.folderId ? { ...f, icon: a.icon as Folder["icon"] } : f));
        return null;
      default:
        return [];
    }
  });
  return { commands, asked };
}

describe("the vault section from the tree's levels", () => {
  type Store = ReturnType<typeof createVaultStore>;
  // What the open section does as it draws: reads the levels the folder shown needs, and the
  // first time the top level is read with nothing selected, selects the Inbox (else the first
  // folder).
  const chosen = new WeakSet<Store>();
  const showSection = async (store: Store) => {
    await store.getState().ensureLevels(levelsShown(store.getState()));
    const first = firstFolderId(store.getState());
    if (first !== null && !chosen.has(store)) {
      chosen.add(store);
      if (store.getState().selection === null) await store.getState().selectFolder(first);
    }
    await store.getState().ensureLevels(levelsShown(store.getState()));
  };
  const seen = (store: Store) => {
    const s = store.getState();
    const route = routeOf(s);
    return { route: `${route.kind}:${route.folderId}`, trail: shownTrail(s, route.folderId).map((f) => f.name) };
  };
  const deep = "projects/harbour/surveys/north";

  it.each<{ name: string; act: (store: Store) => Promise<unknown>; route: string; trail: string[]; level?: [string, string[]] }>([
    { name: "opening the section selects the Inbox", act: async () => undefined, route: "folder:inbox", trail: ["Inbox"] },
    {
      name: "a folder four levels down, opened from elsewhere, is named by every ancestor",
      act: (store) => store.getState().selectFolder(deep),
      route: `folder:${deep}`,
      trail: ["Projects", "Harbour", "Surveys", "North wall"],
    },
    {
      name: "a meeting folder below it",
      act: (store) => store.getState().selectFolder(`${deep}/soundings`),
      route: `meeting:${deep}/soundings`,
      trail: ["Projects", "Harbour", "Surveys", "North wall", "Soundings"],
    },
    {
      name: "renaming an ancestor of the folder shown",
      act: async (store) => {
        await store.getState().selectFolder(deep);
        await showSection(store);
        await store.getState().renameFolder("projects/harbour", "Harbour works");
      },
      route: "folder:projects/harbour-works/surveys/north",
      trail: ["Projects", "Harbour works", "Surveys", "North wall"],
    },
    {
      name: "renaming the folder shown from its crumb",
      act: async (store) => {
        await store.getState().selectFolder(deep);
        await showSection(store);
        await store.getState().renameFolder(deep, "North quay");
      },
      route: "folder:projects/harbour/surveys/north-quay",
      trail: ["Projects", "Harbour", "Surveys", "North quay"],
      level: ["projects/harbour/surveys", ["North quay"]],
    },
    {
      name: "creating a folder inside the folder shown lists it on its page at once",
      act: async (store) => {
        await store.getState().selectFolder(deep);
        await showSection(store);
        await store.getState().loadChildren(deep);
        await store.getState().createFolder(deep, "Tide gauge");
      },
      route: `folder:${deep}`,
      trail: ["Projects", "Harbour", "Surveys", "North wall"],
      level: [deep, ["Soundings", "Tide gauge"]],
    },
    {
      name: "moving the folder shown into the Inbox",
      act: async (store) => {
        await store.getState().selectFolder(deep);
        await showSection(store);
        await store.getState().moveFolder(deep, "inbox");
      },
      route: "folder:inbox/north",
      trail: ["Inbox", "North wall"],
      level: ["projects/harbour/surveys", []],
    },
    {
      name: "deleting the folder shown",
      act: async (store) => {
        await store.getState().selectFolder(deep);
        await showSection(store);
        await store.getState().deleteFolder(deep);
      },
      route: "empty:null",
      trail: [],
      level: ["projects/harbour/surveys", []],
    },
    {
      name: "a folder that no longer exists",
      act: (store) => store.getState().selectFolder("projects/gone/away"),
      route: "empty:null",
      trail: [],
    },
  ])("$name: names and trail from the levels, the whole list never read", async ({ act, route, trail, level }) => {
    const vault = nestedVault();
    const store = createVaultStore(vault.commands);
    // The tree beside has read its top level, as it does when the window starts.
    await store.getState().loadChildren(null);
    await act(store);
    await showSection(store);
    expect(seen(store)).toEqual({ route, trail });
    if (level) expect(store.getState().childFolders[level[0]]!.map((f) => f.name)).toEqual(level[1]);
    expect(vault.asked).not.toContain("list_folders");
    expect(store.getState().folders).toEqual([]);
  });

  it("shows the folder as loading while the levels that name it are on their way, and reads each once", async () => {
    const vault = nestedVault();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const counted: string[] = [];
    const store = createVaultStore(
      bindCommands(async (cmd, args) => {
        if (cmd === "list_folder_children") {
          counted.push((args as { parentId: string | null }).parentId ?? "");
          await held;
        }
        return vault.commands.listFolderChildren((args as { parentId: string | null }).parentId).then(unwrap);
      }),
    );
    await store.getState().selectFolder(deep);
    const reading = store.getState().ensureLevels(levelsShown(store.getState()));
    // A second view asking for the same levels meanwhile (the tree, Home) shares the reads.
    const again = store.getState().ensureLevels(["", "projects"]);
    expect(seen(store).route).toBe("loading:null");
    release();
    await Promise.all([reading, again]);
    expect(seen(store)).toEqual({ route: `folder:${deep}`, trail: ["Projects", "Harbour", "Surveys", "North wall"] });
    expect(counted.sort()).toEqual(["", "projects", "projects/harbour", "projects/harbour/surveys"]);
    expect(store.getState().levelsOnTheirWay.size).toBe(0);
  });

  it("keeps a picker's whole list current after a change, and sets a folder's icon from its level alone", async () => {
    const vault = nestedVault();
    const store = createVaultStore(vault.commands);
    await store.getState().loadChildren(null);
    await store.getState().loadFolders();
    await store.getState().renameFolder("projects", "Works");
    expect(vault.asked.filter((c) => c === "list_folders")).toHaveLength(2);
    expect(store.getState().folders.map((f) => f.id)).toContain("works/harbour/surveys/north");
    const icon = { kind: "emoji" as const, value: "⚓" };
    await store.getState().setFolderIcon("works", icon);
    expect(vault.asked.filter((c) => c === "list_folders")).toHaveLength(2);
    expect(store.getState().folders.find((f) => f.id === "works")!.icon).toEqual(icon);
    expect(store.getState().folders.find((f) => f.id === "works")).not.toHaveProperty("has_children");
    expect(store.getState().childFolders[""]!.find((f) => f.id === "works")!.icon).toEqual(icon);
  });
});

describe("a folder page's reads", () => {
  // Each item's read answers after `delays[i]` ms; what ran, and the most on their way at once.
  async function run(count: number, limit: number, delays: (i: number) => number) {
    let inFlight = 0;
    let most = 0;
    const done: number[] = [];
    await eachAtMost(
      Array.from({ length: count }, (_, i) => i),
      limit,
      async (i) => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        await new Promise((resolve) => setTimeout(resolve, delays(i)));
        inFlight -= 1;
        done.push(i);
      },
    );
    return { done: [...done].sort((a, b) => a - b), most, inFlight };
  }

  it.each([
    ["many reads, each as long", 100, 8, () => 0],
    ["many reads of mixed lengths", 60, 8, (i: number) => (i * 7) % 5],
    ["fewer reads than the limit", 3, 8, () => 1],
    ["no reads", 0, 8, () => 0],
    ["one at a time", 5, 1, (i: number) => 5 - i],
  ])("%s: every item read once, never more than the limit at once, and all ended", async (_case, count, limit, delays) => {
    const { done, most, inFlight } = await run(count, limit, delays);
    expect(done).toEqual(Array.from({ length: count }, (_, i) => i));
    expect(most).toBe(Math.min(limit, count));
    expect(inFlight).toBe(0);
  });
});
