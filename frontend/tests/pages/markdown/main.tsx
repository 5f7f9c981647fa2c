// Test build only: shows the note named by ?note=<id>, read from the program, through <Markdown>.
import "../../../src/styles/base.css";
import { useEffect, useState } from "react";
import { Markdown } from "../../../src/components/Markdown";
import { commands } from "../../../src/lib/commands";
import { renderPage } from "../../../src/components/renderPage";

function Fixture() {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const id = new URLSearchParams(location.search).get("note") ?? "";
    void commands.getNote(id).then((r) => (r.status === "ok" ? setText(r.data.markdown) : setError(r.error)));
  }, []);
  if (error !== null) return <p data-testid="markdown-error">{error}</p>;
  if (text === null) return null;
  return (
    <div data-testid="markdown-ready">
      <Markdown>{text}</Markdown>
    </div>
  );
}

renderPage(<Fixture />);
