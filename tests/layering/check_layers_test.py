#!/usr/bin/env python3
"""The front-end half of scripts/check_layers on small trees: what it takes for a fault, and what
it lets pass."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers")

FLOORS = """\
# from the ground up
lib
stores
views  pages
"""

# A clean tree: each area imports only from floors below it, in every form the check reads.
CLEAN = {
    "lib/shell.ts": "export const x = 1;\n",
    "lib/index.ts": 'export { x } from "./shell";\n',
    "lib/base.css": "body { margin: 0; }\n",
    "stores/store.ts": 'import { x } from "../lib";\nimport "zustand";\nexport const y = x;\n',
    "stores/types.ts": "export interface T { a: number }\n",
    "views/View.tsx": textwrap.dedent("""\
        import {
          y,
        } from "../stores/store";
        import type { T } from "../stores/types";
        import "../lib/base.css";
        // A commented-out `import("../pages/Page")` is no import.
        export const v: T = { a: y };
        export const later = () => import("../lib/shell");
        """),
    "views/view.css": '@import "../lib/base.css";\n',
    "pages/Page.tsx": 'import { x } from "../lib/shell";\nimport "./page.css";\nexport const p = x;\n',
    "pages/page.css": "p { color: red; }\n",
}

# name -> (files to add or replace, the fault lines expected: each a part of one output line)
CASES = {
    "clean": ({}, []),
    "upward import": (
        {"lib/up.ts": 'import { y } from "../stores/store";\nexport const z = y;\n'},
        ['frontend/src/lib/up.ts:1: imports "../stores/store" of area stores on the higher floor "stores"']),
    "upward type import over several lines": (
        {"stores/up.ts": 'import type {\n  V,\n} from "../views/View";\nexport type W = V;\n'},
        ['frontend/src/stores/up.ts:1: imports "../views/View" of area views on the higher floor "views pages"']),
    "upward dynamic import": (
        {"stores/lazy.ts": 'export const load = () =>\n  import("../pages/Page");\n'},
        ['frontend/src/stores/lazy.ts:2: imports "../pages/Page" of area pages']),
    "upward CSS import": (
        {"lib/base.css": '@import "../pages/page.css";\n'},
        ['frontend/src/lib/base.css:1: imports "../pages/page.css" of area pages']),
    "a neighbour on the same floor": (
        {"pages/Page.tsx": 'import { v } from "../views/View";\nexport const p = v;\n'},
        ['frontend/src/pages/Page.tsx:1: imports "../views/View" of area views, which shares the floor "views pages"']),
    "a circle of files in one area": (
        {"stores/a.ts": 'import { b } from "./b";\nexport const a = b;\n',
         "stores/b.ts": 'import type { T } from "./c";\nexport const b = 1;\n',
         "stores/c.ts": 'import { a } from "./a";\nexport interface T { a: typeof a }\n'},
        ["circle of files importing each other (3 files in all)",
         "frontend/src/stores/a.ts -> frontend/src/stores/b.ts (frontend/src/stores/a.ts:1)",
         "frontend/src/stores/c.ts -> frontend/src/stores/a.ts (frontend/src/stores/c.ts:1)"]),
    "an import that names no file": (
        {"views/Gone.tsx": 'import { g } from "./Missing";\nexport const h = g;\n'},
        ['frontend/src/views/Gone.tsx:1: imports "./Missing", which names no file']),
    "an area the list leaves out": (
        {"extra/x.ts": "export const e = 1;\n"},
        ["frontend/src/extra: an area frontend/floors.txt does not declare"]),
    "a file outside every area": (
        {"loose.ts": "export const l = 1;\n"},
        ["frontend/src/loose.ts: belongs to no area"]),
}


def make_tree(root, files, floors):
    os.makedirs(os.path.join(root, "src", "ground"))
    with open(os.path.join(root, "CMakeLists.txt"), "w") as fh:
        fh.write("add_subdirectory(src/ground)\n")
    os.makedirs(os.path.join(root, "frontend", "src"))
    with open(os.path.join(root, "frontend", "floors.txt"), "w") as fh:
        fh.write(floors)
    for rel, text in files.items():
        path = os.path.join(root, "frontend", "src", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as fh:
            fh.write(text)


def run_check(files, floors=FLOORS):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files, floors)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class FrontendFloors(unittest.TestCase):
    def test_cases(self):
        for name, (changes, expected) in CASES.items():
            with self.subTest(name):
                code, out = run_check({**CLEAN, **changes})
                faults = [line for line in out.splitlines() if not line.startswith("check_layers:")
                          and not line.startswith("    ")]
                if not expected:
                    self.assertEqual(code, 0, out)
                    self.assertIn("front-end: 4 areas on 3 floors", out)
                    continue
                self.assertEqual(code, 1, out)
                for part in expected:
                    self.assertIn(part, out)
                # Each case shows exactly one fault, so nothing else in the tree was taken for one.
                self.assertEqual(len(faults), 1, out)

    def test_a_declared_area_without_its_folder(self):
        code, out = run_check(CLEAN, FLOORS + "gone\n")
        self.assertEqual(code, 1, out)
        self.assertIn("frontend/floors.txt: gone names no folder of frontend/src", out)


if __name__ == "__main__":
    unittest.main()
