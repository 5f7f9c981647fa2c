// Test build only: the shared dialog, menu and toasts on one page.
import "../../../src/styles/base.css";
import { useState } from "react";
import { Dialog } from "../../../src/components/ui/Dialog";
import { Menu } from "../../../src/components/ui/Menu";
import { Toaster, toast } from "../../../src/components/ui/Toaster";
import { renderPage } from "../../../src/components/renderPage";

function Fixture() {
  const [dialog, setDialog] = useState(false);
  const [menu, setMenu] = useState(false);
  const [chosen, setChosen] = useState("none");
  const [note, setNote] = useState("");
  // Counting the keys pressed in the menu re-renders its owner, which hands the menu a new close
  // handler each time.
  const [menuKeys, setMenuKeys] = useState(0);
  return (
    <div>
      <button type="button" onClick={() => setDialog(true)}>
        Open dialog
      </button>
      <button type="button" onClick={() => setMenu(true)}>
        Open menu
      </button>
      <button type="button" onClick={() => toast.error("Failed to save: disk full")}>
        Toast
      </button>
      <output data-testid="chosen">{chosen}</output>
      <output data-testid="menu-keys">{menuKeys}</output>
      <Dialog
        open={dialog}
        title="Rename"
        onClose={() => setDialog(false)}
        actions={
          <button type="button" className="btn" onClick={() => setDialog(false)}>
            Done
          </button>
        }
      >
        <input aria-label="Name" />
        <input aria-label="Note" value={note} onChange={(e) => setNote(e.target.value)} />
      </Dialog>
      <span onKeyDown={() => setMenuKeys((n) => n + 1)}>
        <Menu
          open={menu}
          at={{ x: 40, y: 60 }}
          label="Page actions"
          onClose={() => setMenu(false)}
          items={[
            { id: "a", label: "Duplicate", onSelect: () => setChosen("duplicate") },
            { id: "b", label: "Move", disabled: true, onSelect: () => setChosen("move") },
            { kind: "separator", id: "s" },
            { id: "c", label: "Delete", danger: true, onSelect: () => setChosen("delete") },
          ]}
        />
      </span>
      <Toaster />
    </div>
  );
}

renderPage(<Fixture />);
