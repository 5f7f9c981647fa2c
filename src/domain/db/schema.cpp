/*
 * Holds the SQL that takes the meetings database from an empty file to the current schema, one
 * string per version, and runs the part that a given file still lacks. The file's `user_version`
 * tells how many steps it has behind it, so an upgrade runs from the next number up to the target.
 * The missing steps and the new number are committed together. A file does not run a step again
 * once its version has passed it, so a change to the schema belongs in a new step at the end, with
 * `kSchemaVersion` raised to match, and not in an old one.
 */
#include "db/schema.h"

#include <array>

namespace vellumio::db {
namespace {

// Each step applies to a file written by the steps before it. Tables that were created and
// later retired keep their creating steps, so that a file stopped at any version in between
// upgrades through the same path as every other file. Steps that create a retired table with
// IF NOT EXISTS, and the drops guarded with IF EXISTS, tolerate files whose earlier builds
// made those tables on their own.
constexpr std::array<std::string_view, kSchemaVersion> kSteps = {
    // 1: sessions, transcript segments, key-value settings.
    R"sql(
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  title TEXT,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  duration_seconds REAL,
  status TEXT NOT NULL DEFAULT 'recording',
  audio_path TEXT,
  audio_format TEXT NOT NULL DEFAULT 'wav',
  sample_rate INTEGER NOT NULL DEFAULT 48000,
  channels INTEGER NOT NULL DEFAULT 2,
  file_size_bytes INTEGER,
  summary TEXT,
  summary_model TEXT,
  stt_provider TEXT NOT NULL DEFAULT 'deepgram',
  metadata TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE transcript_segments (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  speaker TEXT,
  text TEXT NOT NULL,
  start_time_ms INTEGER NOT NULL,
  end_time_ms INTEGER NOT NULL,
  confidence REAL,
  channel TEXT,
  is_final INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_transcript_segments_session ON transcript_segments(session_id, start_time_ms);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql",
    // 2: full-text index over the segment texts, kept in step by triggers.
    R"sql(
CREATE VIRTUAL TABLE transcript_fts USING fts5(
  text, content='transcript_segments', content_rowid='rowid'
);
CREATE TRIGGER transcript_fts_insert AFTER INSERT ON transcript_segments BEGIN
  INSERT INTO transcript_fts(rowid, text) VALUES (new.rowid, new.text);
END;
CREATE TRIGGER transcript_fts_delete AFTER DELETE ON transcript_segments BEGIN
  INSERT INTO transcript_fts(transcript_fts, rowid, text) VALUES ('delete', old.rowid, old.text);
END;
CREATE TRIGGER transcript_fts_update AFTER UPDATE ON transcript_segments BEGIN
  INSERT INTO transcript_fts(transcript_fts, rowid, text) VALUES ('delete', old.rowid, old.text);
  INSERT INTO transcript_fts(rowid, text) VALUES (new.rowid, new.text);
END;
)sql",
    // 3: session kinds and soft deletion.
    R"sql(
ALTER TABLE sessions ADD COLUMN kind TEXT NOT NULL DEFAULT 'meeting';
ALTER TABLE sessions ADD COLUMN capture_mode TEXT NOT NULL DEFAULT 'system_audio';
ALTER TABLE sessions ADD COLUMN provider_policy TEXT NOT NULL DEFAULT 'manual';
ALTER TABLE sessions ADD COLUMN deleted_at TEXT;
CREATE INDEX idx_sessions_kind_started_at ON sessions(kind, started_at DESC);
CREATE INDEX idx_sessions_deleted_at ON sessions(deleted_at);
)sql",
    // 4: screen recordings.
    R"sql(
ALTER TABLE sessions ADD COLUMN video_path TEXT;
ALTER TABLE sessions ADD COLUMN video_format TEXT;
ALTER TABLE sessions ADD COLUMN video_codec TEXT;
ALTER TABLE sessions ADD COLUMN video_width INTEGER;
ALTER TABLE sessions ADD COLUMN video_height INTEGER;
ALTER TABLE sessions ADD COLUMN video_frame_rate REAL;
ALTER TABLE sessions ADD COLUMN video_file_size_bytes INTEGER;
)sql",
    // 5: session notes (retired by step 35).
    R"sql(
ALTER TABLE sessions ADD COLUMN notes TEXT;
)sql",
    // 6: knowledge-base documents and chunks.
    R"sql(
CREATE TABLE IF NOT EXISTS kb_documents (
  path TEXT PRIMARY KEY,
  content_hash TEXT NOT NULL,
  indexed_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS kb_chunks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_path TEXT NOT NULL,
  text TEXT NOT NULL,
  embedding BLOB
);
CREATE INDEX IF NOT EXISTS idx_kb_chunks_document ON kb_chunks(document_path);
)sql",
    // 7: generated text attached to sessions.
    R"sql(
CREATE TABLE session_artifacts (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  content TEXT NOT NULL,
  model TEXT,
  provider_id TEXT,
  prompt_id TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_session_artifacts_session_id ON session_artifacts(session_id);
CREATE INDEX idx_session_artifacts_kind ON session_artifacts(kind);
)sql",
    // 8: processing templates with the built-in ones.
    R"sql(
CREATE TABLE IF NOT EXISTS processing_templates (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT,
  system_prompt TEXT NOT NULL,
  default_prompt TEXT,
  json_schema TEXT,
  schema_name TEXT,
  extract_field TEXT,
  session_kinds TEXT,
  is_builtin INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT OR IGNORE INTO processing_templates
  (id, name, description, system_prompt, json_schema, schema_name, extract_field, is_builtin,
   sort_order)
VALUES
  ('builtin-summary', 'Summary', 'A short summary of the meeting',
   'Summarize the transcript in a few short paragraphs.', NULL, NULL, NULL, 1, 0),
  ('builtin-action-items', 'Action items', 'Tasks agreed in the meeting',
   'List the action items with their owners.', '{"type":"object"}', 'action_items', 'items',
   1, 1),
  ('builtin-decisions', 'Decisions', 'Decisions taken in the meeting',
   'List the decisions that were taken.', NULL, NULL, NULL, 1, 2),
  ('builtin-key-points', 'Key points', 'The main points discussed',
   'List the key points of the discussion.', NULL, NULL, NULL, 1, 3),
  ('builtin-follow-up-email', 'Follow-up email', 'A follow-up email to the attendees',
   'Write a follow-up email to the attendees.', NULL, NULL, NULL, 1, 4),
  ('builtin-questions', 'Open questions', 'Questions left open',
   'List the questions that remained open.', NULL, NULL, NULL, 1, 5);
)sql",
    // 9: chat messages about a session.
    R"sql(
CREATE TABLE chat_messages (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('user', 'assistant', 'system')),
  content TEXT NOT NULL,
  model TEXT,
  provider_id TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_chat_messages_session ON chat_messages(session_id, created_at);
)sql",
    // 10: the output type of a template.
    R"sql(
ALTER TABLE processing_templates ADD COLUMN output_type TEXT NOT NULL DEFAULT 'markdown';
UPDATE processing_templates SET output_type = 'json'
  WHERE is_builtin = 1 AND json_schema IS NOT NULL;
)sql",
    // 11: one more built-in template.
    R"sql(
INSERT OR IGNORE INTO processing_templates
  (id, name, description, system_prompt, is_builtin, sort_order, output_type)
VALUES
  ('builtin-chapters', 'Chapters', 'The meeting divided into chapters',
   'Divide the transcript into titled chapters.', 1, 6, 'markdown');
)sql",
    // 12: separate microphone and system-audio files.
    R"sql(
ALTER TABLE sessions ADD COLUMN mic_audio_path TEXT;
ALTER TABLE sessions ADD COLUMN system_audio_path TEXT;
)sql",
    // 13: the meeting file of a session.
    R"sql(
ALTER TABLE sessions ADD COLUMN file_path TEXT;
ALTER TABLE sessions ADD COLUMN content_type TEXT NOT NULL DEFAULT 'meeting';
)sql",
    // 14: people, commitments and topics caches.
    R"sql(
CREATE TABLE IF NOT EXISTS cache_people (
  slug TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS cache_people_meetings (
  person_slug TEXT NOT NULL,
  session_id TEXT NOT NULL,
  PRIMARY KEY (person_slug, session_id)
);
CREATE TABLE IF NOT EXISTS cache_commitments (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  person_slug TEXT,
  text TEXT NOT NULL,
  due TEXT,
  status TEXT NOT NULL DEFAULT 'open'
);
CREATE TABLE IF NOT EXISTS cache_topics (
  slug TEXT PRIMARY KEY,
  name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cache_meeting_topics (
  session_id TEXT NOT NULL,
  topic_slug TEXT NOT NULL,
  PRIMARY KEY (session_id, topic_slug)
);
)sql",
    // 15: sync state.
    R"sql(
CREATE TABLE IF NOT EXISTS sync_metadata (
  entity_id TEXT PRIMARY KEY,
  entity_kind TEXT NOT NULL,
  remote_id TEXT,
  content_hash TEXT,
  synced_at TEXT
);
)sql",
    // 16: shared session links.
    R"sql(
CREATE TABLE IF NOT EXISTS share_links (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  url TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  revoked_at TEXT
);
)sql",
    // 17: folders and notes; every session goes into the inbox folder.
    R"sql(
CREATE TABLE folders (
  id TEXT PRIMARY KEY,
  parent_id TEXT REFERENCES folders(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (parent_id, name)
);
CREATE UNIQUE INDEX idx_folders_root_name ON folders(name) WHERE parent_id IS NULL;
CREATE TABLE notes (
  id TEXT PRIMARY KEY,
  folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL,
  title TEXT NOT NULL,
  file_path TEXT NOT NULL UNIQUE,
  content_hash TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_notes_folder_id ON notes(folder_id);
ALTER TABLE sessions ADD COLUMN folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL;
CREATE INDEX idx_sessions_folder_id ON sessions(folder_id);
INSERT INTO folders (id, parent_id, name, position) VALUES ('folder_inbox', NULL, 'Inbox', 0);
UPDATE sessions SET folder_id = 'folder_inbox' WHERE folder_id IS NULL;
)sql",
    // 18: richer knowledge-base chunks; old rows become external documents.
    R"sql(
CREATE TABLE kb_chunks_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_kind TEXT NOT NULL CHECK (source_kind IN ('note', 'session', 'external_doc')),
  source_id TEXT NOT NULL,
  document_path TEXT,
  folder_breadcrumb TEXT,
  header_breadcrumb TEXT,
  chunk_index INTEGER NOT NULL DEFAULT 0,
  prev_chunk_id INTEGER,
  next_chunk_id INTEGER,
  text TEXT NOT NULL,
  embedding BLOB,
  embedding_fingerprint TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT INTO kb_chunks_new (id, source_kind, source_id, document_path, text, embedding)
  SELECT id, 'external_doc', document_path, document_path, text, embedding FROM kb_chunks;
DROP TABLE kb_chunks;
ALTER TABLE kb_chunks_new RENAME TO kb_chunks;
CREATE INDEX idx_kb_chunks_source ON kb_chunks(source_kind, source_id);
)sql",
    // 19: folder icons.
    R"sql(
ALTER TABLE folders ADD COLUMN icon TEXT;
UPDATE folders SET icon = 'inbox' WHERE id = 'folder_inbox';
)sql",
    // 20: the inbox renamed (unless the user already has a root folder of that name).
    R"sql(
UPDATE folders SET name = 'Unsorted'
  WHERE id = 'folder_inbox' AND name = 'Inbox'
    AND NOT EXISTS (SELECT 1 FROM folders WHERE parent_id IS NULL AND name = 'Unsorted');
)sql",
    // 21: enrolled voices.
    R"sql(
CREATE TABLE IF NOT EXISTS voice_profiles (
  id TEXT PRIMARY KEY,
  person_slug TEXT NOT NULL,
  embedding BLOB NOT NULL,
  model TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql",
    // 22: the session that knowledge-base chat messages belong to.
    R"sql(
INSERT INTO sessions (id, title, started_at, status, audio_format)
  SELECT '__knowledge__', 'Knowledge Chat', '2000-01-01T00:00:00Z', 'completed', 'none'
  WHERE NOT EXISTS (SELECT 1 FROM sessions WHERE id = '__knowledge__');
)sql",
    // 23: the built-in summary prompt rewritten.
    R"sql(
UPDATE processing_templates
  SET system_prompt = 'Summarize the meeting: purpose, main points, decisions and next steps.',
      updated_at = datetime('now')
  WHERE id = 'builtin-summary' AND is_builtin = 1;
)sql",
    // 24: kinds of folders and notes.
    R"sql(
ALTER TABLE folders ADD COLUMN kind TEXT NOT NULL DEFAULT 'regular';
ALTER TABLE notes ADD COLUMN kind TEXT NOT NULL DEFAULT 'user';
CREATE INDEX idx_folders_parent_position ON folders(parent_id, position);
CREATE INDEX idx_notes_kind ON notes(kind);
)sql",
    // 25: three more root folders.
    R"sql(
INSERT OR IGNORE INTO folders (id, parent_id, name, position, kind) VALUES
  ('folder_people', NULL, 'People', 1, 'people'),
  ('folder_notes', NULL, 'Notes', 2, 'regular'),
  ('folder_recordings', NULL, 'Recordings', 3, 'regular');
)sql",
    // 26: the inbox's first name restored.
    R"sql(
UPDATE folders SET name = 'Inbox'
  WHERE id = 'folder_inbox' AND name = 'Unsorted'
    AND NOT EXISTS (SELECT 1 FROM folders WHERE parent_id IS NULL AND name = 'Inbox');
)sql",
    // 27: three built-in prompts rewritten.
    R"sql(
UPDATE processing_templates
  SET system_prompt = CASE id
        WHEN 'builtin-action-items' THEN 'List every action item with its owner and due date.'
        WHEN 'builtin-decisions' THEN 'List each decision with the reason given for it.'
        ELSE 'List the key points in the order they were discussed.'
      END,
      updated_at = datetime('now')
  WHERE is_builtin = 1
    AND id IN ('builtin-action-items', 'builtin-decisions', 'builtin-key-points');
)sql",
    // 28: meeting template bundles.
    R"sql(
CREATE TABLE IF NOT EXISTS meeting_template_bundles (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  template_ids TEXT NOT NULL,
  is_builtin INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
INSERT OR IGNORE INTO meeting_template_bundles (id, name, template_ids, is_builtin) VALUES
  ('builtin-standard', 'Standard',
   '["builtin-summary","builtin-action-items","builtin-decisions"]', 1);
)sql",
    // 29: covers for notes and folders; folder icons become tagged JSON values.
    R"sql(
ALTER TABLE notes ADD COLUMN icon TEXT;
ALTER TABLE notes ADD COLUMN cover TEXT;
ALTER TABLE notes ADD COLUMN cover_position REAL NOT NULL DEFAULT 0.5;
ALTER TABLE folders ADD COLUMN cover TEXT;
ALTER TABLE folders ADD COLUMN cover_position REAL NOT NULL DEFAULT 0.5;
UPDATE folders
  SET icon = CASE
        WHEN icon GLOB '[a-z]*' THEN json_object('kind', 'lucide', 'name', icon, 'tint', 'default')
        ELSE json_object('kind', 'emoji', 'value', icon)
      END
  WHERE icon IS NOT NULL AND icon <> '' AND json_valid(icon) = 0;
)sql",
    // 30: shared note links.
    R"sql(
CREATE TABLE IF NOT EXISTS note_share_links (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL,
  url TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  revoked_at TEXT
);
)sql",
    // 31: a local calendar's events.
    R"sql(
CREATE TABLE IF NOT EXISTS apple_calendar_events (
  event_id TEXT PRIMARY KEY,
  title TEXT,
  starts_at TEXT NOT NULL,
  ends_at TEXT,
  payload TEXT
);
)sql",
    // 32: the calendar event a session is linked to.
    R"sql(
ALTER TABLE sessions ADD COLUMN calendar_provider TEXT;
ALTER TABLE sessions ADD COLUMN calendar_event_id TEXT;
ALTER TABLE sessions ADD COLUMN calendar_link_confidence REAL;
CREATE INDEX idx_sessions_calendar ON sessions(calendar_provider, calendar_event_id);
)sql",
    // 33: cloud calendar events.
    R"sql(
CREATE TABLE IF NOT EXISTS cloud_calendar_event_cache (
  provider TEXT NOT NULL,
  event_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  fetched_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (provider, event_id)
);
)sql",
    // 34: calendar caches retired.
    R"sql(
DROP TABLE IF EXISTS cloud_calendar_event_cache;
DROP TABLE IF EXISTS apple_calendar_events;
)sql",
    // 35: transcripts, templates, chat and voices move out of the database; session notes go.
    R"sql(
DROP TRIGGER IF EXISTS transcript_fts_insert;
DROP TRIGGER IF EXISTS transcript_fts_delete;
DROP TRIGGER IF EXISTS transcript_fts_update;
DROP TABLE IF EXISTS transcript_segments;
DROP TABLE IF EXISTS transcript_fts;
DROP TABLE IF EXISTS meeting_template_bundles;
DROP TABLE IF EXISTS processing_templates;
DROP TABLE IF EXISTS chat_messages;
DROP TABLE IF EXISTS voice_profiles;
DROP TABLE IF EXISTS meeting_folders;
DROP TABLE IF EXISTS folder_icons;
ALTER TABLE sessions DROP COLUMN notes;
)sql",
    // 36: notes and sessions rebuilt without their references to folders, which go.
    // Dropping the old sessions table cascades into session_artifacts unless foreign keys
    // are off, and that pragma cannot be changed here, inside the transaction: the runner
    // switches it off before the transaction begins.
    R"sql(
CREATE TABLE notes_new (
  id TEXT PRIMARY KEY,
  folder_id TEXT,
  title TEXT NOT NULL,
  file_path TEXT NOT NULL UNIQUE,
  content_hash TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  kind TEXT NOT NULL DEFAULT 'user',
  icon TEXT,
  cover TEXT,
  cover_position REAL NOT NULL DEFAULT 0.5
);
INSERT INTO notes_new (id, folder_id, title, file_path, content_hash, created_at, updated_at,
                       kind, icon, cover, cover_position)
  SELECT id, folder_id, title, file_path, content_hash, created_at, updated_at,
         kind, icon, cover, cover_position FROM notes;
DROP TABLE notes;
ALTER TABLE notes_new RENAME TO notes;
CREATE INDEX idx_notes_folder_id ON notes(folder_id);
CREATE INDEX idx_notes_kind ON notes(kind);
CREATE TABLE sessions_new (
  id TEXT PRIMARY KEY,
  title TEXT,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  duration_seconds REAL,
  status TEXT NOT NULL DEFAULT 'recording',
  audio_path TEXT,
  audio_format TEXT NOT NULL DEFAULT 'wav',
  sample_rate INTEGER NOT NULL DEFAULT 48000,
  channels INTEGER NOT NULL DEFAULT 2,
  file_size_bytes INTEGER,
  summary TEXT,
  summary_model TEXT,
  stt_provider TEXT NOT NULL DEFAULT 'deepgram',
  metadata TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  kind TEXT NOT NULL DEFAULT 'meeting',
  capture_mode TEXT NOT NULL DEFAULT 'system_audio',
  provider_policy TEXT NOT NULL DEFAULT 'manual',
  deleted_at TEXT,
  video_path TEXT,
  video_format TEXT,
  video_codec TEXT,
  video_width INTEGER,
  video_height INTEGER,
  video_frame_rate REAL,
  video_file_size_bytes INTEGER,
  mic_audio_path TEXT,
  system_audio_path TEXT,
  file_path TEXT,
  content_type TEXT NOT NULL DEFAULT 'meeting',
  folder_id TEXT,
  calendar_provider TEXT,
  calendar_event_id TEXT,
  calendar_link_confidence REAL
);
INSERT INTO sessions_new (
  id, title, started_at, ended_at, duration_seconds, status, audio_path, audio_format,
  sample_rate, channels, file_size_bytes, summary, summary_model, stt_provider, metadata,
  created_at, updated_at, kind, capture_mode, provider_policy, deleted_at, video_path,
  video_format, video_codec, video_width, video_height, video_frame_rate, video_file_size_bytes,
  mic_audio_path, system_audio_path, file_path, content_type, folder_id, calendar_provider,
  calendar_event_id, calendar_link_confidence)
SELECT
  id, title, started_at, ended_at, duration_seconds, status, audio_path, audio_format,
  sample_rate, channels, file_size_bytes, summary, summary_model, stt_provider, metadata,
  created_at, updated_at, kind, capture_mode, provider_policy, deleted_at, video_path,
  video_format, video_codec, video_width, video_height, video_frame_rate, video_file_size_bytes,
  mic_audio_path, system_audio_path, file_path, content_type, folder_id, calendar_provider,
  calendar_event_id, calendar_link_confidence
FROM sessions;
DROP TABLE sessions;
ALTER TABLE sessions_new RENAME TO sessions;
CREATE INDEX idx_sessions_kind_started_at ON sessions(kind, started_at DESC);
CREATE INDEX idx_sessions_deleted_at ON sessions(deleted_at);
CREATE INDEX idx_sessions_folder_id ON sessions(folder_id);
CREATE INDEX idx_sessions_calendar ON sessions(calendar_provider, calendar_event_id);
DROP TABLE IF EXISTS folders;
)sql",
    // 37: the knowledge-base chunks retired.
    R"sql(
DROP TABLE IF EXISTS kb_chunks;
DROP TABLE IF EXISTS knowledge_base;
DROP TABLE IF EXISTS kb_chunks_v2;
)sql",
    // 38: sync state and share links retired.
    R"sql(
DROP TABLE IF EXISTS sync_metadata;
DROP TABLE IF EXISTS share_links;
DROP TABLE IF EXISTS note_share_links;
)sql",
    // 39: caches and notes retired (the vault holds them).
    R"sql(
DROP TABLE IF EXISTS cache_meeting_topics;
DROP TABLE IF EXISTS cache_people_meetings;
DROP TABLE IF EXISTS cache_commitments;
DROP TABLE IF EXISTS cache_topics;
DROP TABLE IF EXISTS cache_people;
DROP TABLE IF EXISTS notes;
)sql",
    // 40: knowledge-base documents retired.
    R"sql(
DROP TABLE IF EXISTS kb_documents;
)sql",
    // 41: media eviction.
    R"sql(
ALTER TABLE sessions ADD COLUMN media_evicted_at TEXT;
)sql",
    // 42: routine runs.
    R"sql(
CREATE TABLE routine_runs (
  id TEXT PRIMARY KEY,
  routine_id TEXT NOT NULL,
  state TEXT NOT NULL,
  claim_token TEXT,
  claim_expires_at INTEGER,
  trigger_kind TEXT NOT NULL,
  trigger_context TEXT,
  agent_chat_id TEXT,
  pending_approval TEXT,
  had_write_decision INTEGER NOT NULL DEFAULT 0,
  queued_at INTEGER NOT NULL,
  started_at INTEGER,
  finished_at INTEGER,
  error TEXT
);
CREATE INDEX idx_routine_runs_routine ON routine_runs(routine_id, queued_at DESC);
CREATE INDEX idx_routine_runs_active ON routine_runs(state, claim_expires_at);
)sql",
    // 43: what a run did.
    R"sql(
ALTER TABLE routine_runs ADD COLUMN steps TEXT;
ALTER TABLE routine_runs ADD COLUMN answer TEXT;
ALTER TABLE routine_runs ADD COLUMN input_tokens INTEGER;
ALTER TABLE routine_runs ADD COLUMN output_tokens INTEGER;
ALTER TABLE routine_runs ADD COLUMN tool_calls INTEGER NOT NULL DEFAULT 0;
)sql",
    // 44: cached tokens, write count and model of a run.
    R"sql(
ALTER TABLE routine_runs ADD COLUMN cached_tokens INTEGER;
ALTER TABLE routine_runs ADD COLUMN writes INTEGER NOT NULL DEFAULT 0;
ALTER TABLE routine_runs ADD COLUMN model TEXT;
CREATE INDEX idx_routine_runs_recent ON routine_runs(queued_at DESC);
)sql",
    // 45: the webhook delivery queue.
    R"sql(
CREATE TABLE routine_deliveries (
  id TEXT PRIMARY KEY,
  routine_id TEXT NOT NULL,
  event TEXT NOT NULL,
  dedup_key TEXT,
  url TEXT NOT NULL,
  payload TEXT NOT NULL,
  state TEXT NOT NULL,
  attempt INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER NOT NULL,
  last_status INTEGER,
  last_error TEXT,
  response_snippet TEXT,
  created_at INTEGER NOT NULL,
  delivered_at INTEGER
);
CREATE UNIQUE INDEX idx_routine_deliveries_dedup ON routine_deliveries(dedup_key)
  WHERE dedup_key IS NOT NULL;
CREATE INDEX idx_routine_deliveries_due ON routine_deliveries(state, next_attempt_at);
CREATE INDEX idx_routine_deliveries_recent ON routine_deliveries(created_at DESC);
)sql",
    // 46: where a run's output went.
    R"sql(
ALTER TABLE routine_runs ADD COLUMN delivered_to TEXT;
)sql",
};

}  // namespace

// A view of the static array, valid for the whole run of the program, so callers may keep it. Its
// length is `kSchemaVersion`, since that constant sizes the array: a string added without raising
// the constant does not compile, while a constant raised without a string leaves an empty entry at
// the end that still counts as a step. The position of a string is its version number, so steps
// can be neither reordered nor removed without giving existing files a different history.
std::span<const std::string_view> schema_steps() { return kSteps; }

// Brings the file behind `conn` to version `to` and returns the version it found, not the one it
// left. The result has three readings: below `to`, the steps ran and were committed; equal, there
// was nothing to do; above, the file belongs to a newer build and was not touched.
// `MeetingDatabase::init` depends on the last one to refuse such a file. Once past the first two
// checks, the connection is left with foreign keys off, on success as on failure, so a caller that
// goes on using it must switch them on again, as `init` does.
Result<uint32_t> apply_schema_steps(Connection& conn, std::span<const std::string_view> steps,
                                    uint32_t to) {
  // Step n lies at index n - 1, so `to` may equal the number of steps but not exceed it: with 46
  // steps, 46 reads index 45 last, while 47 would read index 46, past the end. Checked before the
  // connection is used, so a wrong target changes nothing. A target of 0 passes and ends at the
  // version check below, as no version is lower than 0.
  if (to > steps.size()) return fail("no schema step {} (the last is {})", to, steps.size());
  // Autocommit is off while a transaction is open. SQLite ignores a change of the foreign key
  // setting in that state without reporting an error, so the call below would seem to work while
  // enforcement stayed on. SQLite also has no nested BEGIN, and a rollback by the caller could
  // undo steps that this function had reported as done.
  if (!conn.autocommit()) return fail("schema steps must not run inside an open transaction");
  // With enforcement on, DROP TABLE first deletes the rows of the table, and in step 36 that would
  // empty `session_artifacts` through its ON DELETE CASCADE. With it off, the rows stay, and their
  // reference, which is held by table name, finds the rebuilt table once `sessions_new` has been
  // renamed to `sessions`. The setting belongs to the connection and is not stored in the file, so
  // it has to be made here for whichever connection is handed in; `init` has already made it on
  // its own, and repeating it does no harm.
  VL_TRY(conn.set_foreign_keys(false));

  // An immediate transaction takes the write lock at its start, before the version is read. With a
  // deferred one, two programs starting together could both read version 45 and both set out to
  // run step 46; here the second cannot begin until the first has finished, and then sees the new
  // version. Each return between here and the commit, whether by `fail` or by VL_TRY, abandons the
  // transaction, so the steps need no undo code of their own.
  auto tx = VL_TRY(Transaction::begin(conn, Transaction::Kind::kImmediate));
  // Read again although `init` has just read it: that value was taken without the lock, and the
  // copy made before the upgrade can take long enough for another program to upgrade the file
  // meanwhile. This value cannot change until the transaction ends, so it alone decides which
  // steps run.
  uint32_t found = VL_TRY(conn.user_version());
  // Needed even though the loop would run no step for an equal or higher version:
  // `set_user_version` below would still run and mark a file of version 47 as 46, after which this
  // build would take it for its own. It also keeps `found + 1` from wrapping to 0 for the largest
  // possible value, which would make the loop read before the first step.
  if (found >= to) return found;  // nothing written; the transaction rolls back
  // A file at version 34 with `to` 46 runs steps 35 to 46; a new file reports 0 and runs all 46,
  // including those that create tables which later steps drop. No step may be skipped on the way,
  // as later ones name what earlier ones made: the copy of `sessions` in step 36 lists columns
  // added by steps 3, 4, 12, 13, 17 and 32 and fails if one is absent.
  for (uint32_t n = found + 1; n <= to; ++n) {
    // Steps also build on the data that earlier ones left. Step 19 gives the inbox the icon
    // 'inbox', and step 29 turns that into a JSON object of kind 'lucide' because it starts with a
    // lower-case letter. Steps that change rows must allow for what people have stored: step 20
    // renames the inbox to 'Unsorted' only if no root folder has that name, since the unique index
    // on root names would otherwise reject the update and stop the whole upgrade.
    std::string_view sql = steps[n - 1];
    // A step goes to SQLite as one batch, as it may hold many statements, and the triggers of step
    // 2 have semicolons inside their bodies, so the text cannot simply be split at them. A step
    // must not contain BEGIN, COMMIT or VACUUM: a COMMIT would end the surrounding transaction and
    // make half an upgrade permanent, and the other two fail inside one. Order within a step
    // counts too: step 36 creates its indexes after dropping the old tables, because index names
    // are unique in the whole database and the old ones are still taken until then.
    if (auto r = conn.execute_batch(sql); !r) {
      // The message carries the step's number, one more than its index, and its full SQL.
      // Returning here also undoes the steps that succeeded before it: if a file at version 34
      // fails in step 40, the work of 35 to 39 is rolled back, the version still reads 34, and the
      // next start begins again at 35.
      return fail(std::move(r.error()).prefixed("schema step {} failed (SQL: {})", n, sql));
    }
  }
  // Written once, after the last step, and inside the transaction: SQLite keeps this number in the
  // database header, so it is committed or rolled back with the tables. Were it written after the
  // commit, a crash in between would leave new tables under an old number, and the next run would
  // stop at a plain CREATE TABLE such as that of `routine_runs`. The number is `to` and not the
  // count of steps, so a run with a lower target leaves the remaining steps for a later one.
  VL_TRY(conn.set_user_version(to));
  // Up to this point other connections still see the old schema. The commit itself can fail, for
  // example on a full disk; the error then goes to the caller in place of a version, so an upgrade
  // that did not reach the file is not reported as done.
  VL_TRY(tx.commit());
  // Below `to` on this path. `init` keeps it as the version before the upgrade and reads the new
  // one from the file, so that a file taken from 34 to 46 is logged with both numbers; if `to`
  // were returned instead, the two would be equal and the log would say that the database was
  // already up to date.
  return found;
}

}  // namespace vellumio::db
