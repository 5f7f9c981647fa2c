// A recorded note: its player, its markdown in the page editor with autosave, its chapters and
// transcript beside it (either seeks the player), a chat about it, and the document the back end
// writes on request. While the recording is still being processed the page reads its metadata
// again every few seconds until the media are there.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Editor } from "@tiptap/core";
import { FormattingBar, RichEditor, markdownOf, roundTrip } from "../../editor";
import type { OverflowAction } from "../../editor";
import type { NoteWithContent, RecordingMeta, TranscriptSegment } from "../../gen/types";
import { chapterClock, chaptersUnderHeadings } from "../../meeting/sections";
import { commands } from "../../lib/commands";
import { useEvent } from "../../lib/events";
import { convertFileSrc } from "../../lib/shell";
import { useVaultStore } from "../../stores/vaultStore";
import { deleteNoteAction } from "../vault/noteActions";
import { NoteSaver } from "../vault/noteSaver";
import type { SaveStatus } from "../vault/noteSaver";
import { SaveReason } from "../vault/SaveReason";
import { TopBar } from "../vault/TopBar";
import type { VaultViewProps } from "../vault/VaultWorkspace";
import { RemoveMediaDialog } from "../meeting/actions/RemoveMediaDialog";
import { RecordingAsk } from "./RecordingAsk";
import { META_POLL_MS, PROGRAM_SECTIONS, durationClock, mediaView, recordedDate, sectionText, seekSeconds, waitsForMedia, withProgramSections } from "./recordingRules";
import "./recording.css";

export const AUTOSAVE_MS = 800;
const EDITOR_REPORT_MS = 700;


const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Where the section under `heading` ("## Doc") lies among the editor's blocks, or where the
// program would put it: the document before the first section, the chapters after the document,
// else before the notes, else at the end.
function sectionRange(editor: Editor, heading: string): { from: number; to: number } {
  const blocks: { title: string | null; at: number }[] = [];
  editor.state.doc.forEach((node, offset) => {
    const level = node.type.name === "heading" ? Number(node.attrs.level) : 0;
    blocks.push({ title: level >= 1 && level <= 2 ? `${"#".repeat(level)} ${node.textContent.trim()}` : null, at: offset });
  });
  const end = editor.state.doc.content.size;
  const span = (title: string) => {
    const i = blocks.findIndex((b) => b.title === title);
    if (i < 0) return null;
    const next = blocks.findIndex((b, j) => j > i && b.title !== null);
    return { from: blocks[i].at, to: next < 0 ? end : blocks[next].at };
  };
  const own = span(heading);
  if (own) return own;
  let at = end;
  if (heading === PROGRAM_SECTIONS[1]) {
    const doc = span(PROGRAM_SECTIONS[0]);
    const notes = span("## Notes");
    if (doc) at = doc.to;
    else if (notes) at = notes.from;
  } else {
    const first = blocks.find((b) => b.title?.startsWith("## "));
    if (first) at = first.at;
  }
  return { from: at, to: at };
}

// The sections the program wrote to disk (`disk`, against `base`) that the person left alone,
// put into the editor as an edit of its own while the person types: nothing typed is replaced
// and the caret stays where it was. The editor reports the edit, and the page saves it.
function putProgramSections(editor: Editor, base: string, disk: string): void {
  for (const heading of PROGRAM_SECTIONS) {
    const written = sectionText(disk, heading);
    const before = sectionText(base, heading);
    if (written === before || sectionText(markdownOf(editor), heading) !== before) continue;
    const range = sectionRange(editor, heading);
    const chain = editor
      .chain()
      .command(({ tr }) => {
        tr.setMeta("addToHistory", false);
        return true;
      });
    if (written === null) chain.deleteRange(range).run();
    else chain.insertContentAt(range, written, { updateSelection: false }).run();
  }
}

function SaveState({ status }: { status: SaveStatus }) {
  const { t } = useTranslation();
  const text = status === "saving" ? t("vault.saving") : status === "error" ? t("vault.saveError") : t("note.footer.committed");
  const tone = status === "saving" ? " note-pill-busy" : status === "error" ? " note-pill-error" : "";
  return (
    <span className={`note-pill${tone}`} data-testid="recording-save-state" data-state={status}>
      {text}
    </span>
  );
}

// The metadata of the note at `relPath`: read on open and whenever the path changes, again every
// few seconds while no media exist yet, and on request. Answers for an earlier path are dropped.
function useRecordingMeta(relPath: string) {
  const [state, setState] = useState<{ path: string; meta: RecordingMeta | null; error: string | null }>({ path: relPath, meta: null, error: null });
  const generation = useRef(0);
  const load = useCallback(async () => {
    const mine = ++generation.current;
    try {
      const r = await commands.getRecordingMeta(relPath);
      if (mine !== generation.current) return;
      if (r.status === "ok") setState({ path: relPath, meta: r.data, error: null });
      else setState((s) => ({ path: relPath, meta: s.path === relPath ? s.meta : null, error: r.error }));
    } catch (error) {
      if (mine === generation.current) setState((s) => ({ path: relPath, meta: s.path === relPath ? s.meta : null, error: errorText(error) }));
    }
  }, [relPath]);

  useEffect(() => {
    setState({ path: relPath, meta: null, error: null });
    void load();
  }, [relPath, load]);

  const current = state.path === relPath ? state : { path: relPath, meta: null, error: null };
  const waiting = waitsForMedia(current.meta);
  useEffect(() => {
    if (!waiting) return;
    const timer = setInterval(() => void load(), META_POLL_MS);
    return () => clearInterval(timer);
  }, [waiting, load]);

  return { meta: current.meta, error: current.error, reload: load };
}

export function RecordingPage({ route, crumbs, topBar }: VaultViewProps) {
  const { t, i18n } = useTranslation();
  const note = route.note as NoteWithContent;
  const { meta, error: metaError, reload } = useRecordingMeta(note.file_path);
  const sessionId = meta?.session_id ?? null;
  const [mediaUrl, setMediaUrl] = useState<string | null>(null);
  const [segments, setSegments] = useState<TranscriptSegment[]>([]);
  const [generating, setGenerating] = useState(false);
  const [generateError, setGenerateError] = useState<string | null>(null);
  const [raw, setRaw] = useState(false);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [statusById, setStatusById] = useState<Record<string, SaveStatus>>({});
  const [reasonById, setReasonById] = useState<Record<string, string | undefined>>({});
  const [removing, setRemoving] = useState(false);
  const player = useRef<HTMLMediaElement | null>(null);

  // The text the editor shows, and the text last known to be on disk: a new text from outside
  // replaces what the editor shows only while the user has nothing unsaved in it.
  const [text, setText] = useState(note.markdown);
  const shown = useRef(note.markdown);
  const onDisk = useRef({ id: note.id, markdown: note.markdown });
  const show = (markdown: string) => {
    shown.current = markdown;
    setText(markdown);
  };

  const saver = useMemo(() => {
    const s = new NoteSaver(
      async (id, markdown) => {
        const saved = await useVaultStore.getState().updateNote(id, markdown, null);
        if (onDisk.current.id === id) onDisk.current = { id, markdown };
        return saved;
      },
      (id, status, reason) => {
        setStatusById((all) => ({ ...all, [id]: status }));
        setReasonById((all) => ({ ...all, [id]: reason }));
      },
      AUTOSAVE_MS,
    );
    s.open(note.id, note.markdown);
    return s;
    // One saver for the page's life; later notes are opened in it below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const known = onDisk.current;
    if (known.id !== note.id) {
      // Another recording in the same page: the last one's waiting edit is written first.
      void saver.flush(known.id);
      onDisk.current = { id: note.id, markdown: note.markdown };
      saver.open(note.id, note.markdown);
      show(note.markdown);
      return;
    }
    if (known.markdown === note.markdown) return;
    // What the person typed, the editor's own text included: it tells the page of an edit only
    // after a pause, and a new text handed to it meanwhile would replace the letters typed.
    const typed = editor && !raw ? markdownOf(editor) : shown.current;
    const untouched = typed === shown.current || typed === roundTrip(shown.current);
    if (shown.current === known.markdown && untouched) {
      saver.open(note.id, note.markdown);
      show(note.markdown);
    } else if (editor && !raw) {
      // The document or chapters the program wrote while an edit waits: the edit keeps them,
      // and is saved with them.
      putProgramSections(editor, known.markdown, note.markdown);
    } else {
      const mine = untouched ? shown.current : typed;
      const merged = withProgramSections(known.markdown, note.markdown, mine);
      if (merged !== shown.current) {
        show(merged);
        saver.change(note.id, merged);
      }
    }
    onDisk.current = { id: note.id, markdown: note.markdown };
  }, [note.id, note.markdown, saver, editor, raw]);
  useEffect(() => () => void saver.flush(onDisk.current.id), [saver]);

  const noteId = note.id;
  const onChange = useCallback(
    (markdown: string) => {
      shown.current = markdown;
      setText(markdown);
      saver.change(noteId, markdown);
    },
    [saver, noteId],
  );

  // The player's address, from the media's vault path.
  const mediaPath = meta?.media_path ?? null;
  useEffect(() => {
    setMediaUrl(null);
    if (!mediaPath) return;
    let live = true;
    void commands
      .resolveVaultAsset(mediaPath)
      .then((r) => live && r.status === "ok" && r.data !== "" && setMediaUrl(convertFileSrc(r.data)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [mediaPath]);

  // The transcript, again whenever the session, the document or the media change; an answer
  // after a later change is dropped, and a failure keeps what is shown.
  const docAt = meta?.doc_generated_at ?? null;
  useEffect(() => {
    if (!sessionId) return;
    let live = true;
    void commands
      .getMeetingTranscriptSegments(sessionId)
      .then((r) => live && r.status === "ok" && setSegments(r.data))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [sessionId, docAt, mediaPath]);
  useEffect(() => setSegments([]), [note.file_path]);

  const refreshAll = useCallback(async () => {
    await reload();
    await useVaultStore.getState().selectNote(note.id);
  }, [reload, note.id]);

  useEvent("session-processing-completed", (p: unknown) => {
    const id = p && typeof p === "object" ? (p as { session_id?: unknown }).session_id : undefined;
    if (sessionId !== null && id === sessionId) void refreshAll();
  });

  const generate = async () => {
    if (generating || !sessionId) return;
    setGenerating(true);
    setGenerateError(null);
    try {
      const r = await commands.runRecordingDoc(sessionId);
      if (r.status === "error") throw new Error(r.error);
      await refreshAll();
    } catch (error) {
      setGenerateError(errorText(error));
    } finally {
      setGenerating(false);
    }
  };

  const seek = (ms: number) => {
    const el = player.current;
    if (!el) return;
    el.currentTime = seekSeconds(ms);
    void el.play().catch(() => undefined);
  };

  const evicted = Boolean(meta?.media_evicted_at);
  const overflow: OverflowAction[] = [
    {
      id: "remove-media",
      label: t("recordingPage.removeMedia"),
      danger: true,
      disabled: !mediaPath || evicted || !sessionId,
      hint: evicted ? t("recordingPage.mediaAlreadyRemoved") : null,
      onSelect: () => setRemoving(true),
    },
    deleteNoteAction(note, t),
  ];

  const chapters = chaptersUnderHeadings(text);
  const view = mediaView(meta, mediaUrl);
  const duration = durationClock(meta?.duration_secs);
  const stripError = generateError ?? metaError;

  return (
    <div className="recording-page" data-testid="recording-page" data-note-id={note.id}>
      <TopBar crumbs={crumbs} sidebarCollapsed={topBar.sidebarCollapsed} onToggleSidebar={topBar.onToggleSidebar} />
      <div className="rp-strip" data-testid="recording-strip">
        {meta ? (
          <>
            <span data-testid="recording-date">{t("recordingPage.recordedOn", { date: recordedDate(meta.recorded_at, i18n.language) })}</span>
            {duration ? <span data-testid="recording-duration">{duration}</span> : null}
            <span className="rp-badge" data-testid="recording-media-kind">
              {meta.media === "video" ? t("recordingPage.video") : t("recordingPage.audio")}
            </span>
          </>
        ) : null}
        {stripError ? (
          <span className="rp-error" role="alert" data-testid="recording-error">
            {stripError}
          </span>
        ) : null}
        {meta && meta.doc_generated_at === null ? (
          <button type="button" className="btn rp-generate" data-testid="recording-generate" disabled={generating || !sessionId} onClick={() => void generate()}>
            {generating ? t("recordingPage.generatingDoc") : t("recordingPage.generateDoc")}
          </button>
        ) : null}
      </div>
      <RecordingAsk relPath={note.file_path} />
      <div className="rp-columns">
        <div className="rp-main">
          <div className="rp-media" data-testid="recording-media" data-view={view}>
            {view === "player" && meta?.media === "video" ? (
              <video ref={(el) => void (player.current = el)} className="rp-video" src={mediaUrl ?? undefined} controls playsInline data-testid="recording-player" />
            ) : view === "player" ? (
              <audio ref={(el) => void (player.current = el)} className="rp-audio" src={mediaUrl ?? undefined} controls data-testid="recording-player" />
            ) : view === "removed" ? (
              <p className="rp-muted">{t("recordingPage.mediaRemoved")}</p>
            ) : (
              <p className="rp-processing">
                <span className="rp-spinner" aria-hidden="true" />
                {t("recordingPage.processing")}
              </p>
            )}
          </div>
          <FormattingBar editor={editor} raw={raw} onToggleRaw={() => setRaw((r) => !r)} overflow={overflow} />
          <div className="rp-editor">
            <RichEditor
              key={note.id}
              value={text}
              onChange={onChange}
              placeholder={t("vault.markdownPlaceholder")}
              reportPauseMs={EDITOR_REPORT_MS}
              rawMarkdown={raw}
              onReady={setEditor}
            />
          </div>
        </div>
        <aside className="rp-side" aria-label={t("recordingPage.transcript")}>
          {chapters.length > 0 ? (
            <section className="rp-chapters" data-testid="recording-chapters">
              <h3>{t("recordingPage.chapters")}</h3>
              <ul>
                {chapters.map((c, i) => (
                  <li key={`${c.startMs}-${i}`}>
                    <button type="button" className="rp-row" data-testid="recording-chapter" onClick={() => seek(c.startMs)}>
                      <span className="rp-time">{chapterClock(c.startMs)}</span> {c.title}
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          ) : null}
          <section className="rp-transcript">
            <h3>{t("recordingPage.transcript")}</h3>
            {segments.length === 0 ? (
              <p className="rp-muted" data-testid="recording-no-transcript">
                {t("recordingPage.noTranscript")}
              </p>
            ) : (
              <ul>
                {segments.map((s) => (
                  <li key={s.id}>
                    <button type="button" className="rp-row" data-testid="recording-segment" onClick={() => seek(s.start_time_ms)}>
                      <span className="rp-time">{chapterClock(s.start_time_ms)}</span> {s.text}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </section>
        </aside>
      </div>
      <footer className="note-footer">
        <SaveState status={statusById[note.id] ?? "idle"} />
        <SaveReason status={statusById[note.id] ?? "idle"} reason={reasonById[note.id]} testid="recording-save-reason" />
      </footer>
      {sessionId ? (
        <RemoveMediaDialog sessionId={sessionId} open={removing} onClose={() => setRemoving(false)} onRemoved={() => void reload()} />
      ) : null}
    </div>
  );
}
