// Test build only: the local AI setup dialog, open, with what its owner saw of it.
import "../../../src/styles/base.css";
import { useState } from "react";
import { LocalAiSetupDialog } from "../../../src/local-ai/LocalAiSetupDialog";
import { renderPage } from "../../../src/components/renderPage";

function Owner() {
  const [open, setOpen] = useState(true);
  const [closed, setClosed] = useState(0);
  return (
    <>
      <p data-testid="closed-count">{closed}</p>
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
      <LocalAiSetupDialog
        open={open}
        onClose={() => {
          setOpen(false);
          setClosed((n) => n + 1);
        }}
      />
    </>
  );
}

renderPage(<Owner />);
