// What the main page shows in a plain browser, where no desktop shell answers its commands.
export function BrowserPreview() {
  return (
    <main className="preview-card" data-testid="browser-preview">
      <span className="preview-badge">Browser Preview</span>
      <h1>Vellumio runs in its desktop window</h1>
      <p>This interface talks to the Vellumio program and only works inside its desktop window.</p>
      <p>
        Start it with <code>./dev run</code>.
      </p>
      <p>If the desktop window is hidden, check the menu bar or tray.</p>
    </main>
  );
}
