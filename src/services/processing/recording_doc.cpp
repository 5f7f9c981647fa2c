/*
 * Turns a recording's transcript into a title, a document section and a chapter list in its note.
 * The run checks the session, note and transcript first, then asks the model for a title if the
 * current one is still automatic, and then for the document. The document reply may carry a fenced
 * JSON outline, which is split off, read strictly and merged with the chapters already in the
 * note. Title problems are logged and the run goes on, while a failed document or chapter write
 * ends it with an error. Progress events bracket each model step, and the automatic entry point
 * settles the registry afterwards.
 */
#include "processing/recording_doc.h"

#include <fmt/format.h>

#include <boost/pfr.hpp>
#include <charconv>
#include <cmath>
#include <expected>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "llm/processing_kind.h"
#include "llm/scrub.h"
#include "llm/template_processor.h"
#include "managers/processing_progress.h"
#include "portable/portable.h"
#include "processing/processing.h"
#include "settings/store.h"
#include "settings/types.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/notes/recording_note.h"

namespace vellumio::processing {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ScreenContextResult);

namespace {

namespace fs = std::filesystem;
using Kind = llm::ProcessingKind;
using Type = llm::ProcessingKind::Type;
using vault::ChapterEntry;

constexpr log::Target kTarget{"vellumio_app_lib::commands::recording"};
// Begins with kFence, so a search for the closing fence has to start past the whole opening one,
// or it would find the opening again.
constexpr std::string_view kOpeningFence = "```json";
constexpr std::string_view kFence = "```";

bool is_blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

// The default title of a new note ("recording-<date>-<time>") or none at all.
bool wants_automatic_title(const std::optional<std::string>& title) {
  if (is_blank(title)) return true;
  std::string_view t = text::trim(*title);
  // Only the prefix is tested, and its case matters: "recording-" followed by any text counts as
  // automatic, while "Recording-1" is taken as a name someone gave.
  return t.size() >= 10 && t.starts_with("recording-");
}

// The whole string has to be a number. "12.5" gives 12.5, but "12.5s" and "1:30" give nothing
// because characters are left over after the parse.
std::optional<double> decimal_number(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One element of an outline array: nothing when the element makes the array unreadable, an
// empty optional inside when only the element is dropped.
std::optional<std::optional<ChapterEntry>> read_chapter(const json::Json& element) {
  // Two shapes are accepted: an object such as {"title": "Intro", "start_secs": 0}, whose other
  // keys are ignored, and a pair such as ["Intro", 0] in exactly that order. Other shapes, a
  // missing key or a title that is not a string reject the whole outline.
  const json::Json* title = nullptr;
  const json::Json* start = nullptr;
  if (element.is_object()) {
    auto t = element.find("title");
    auto s = element.find("start_secs");
    if (t == element.end() || s == element.end()) return std::nullopt;
    title = &*t;
    start = &*s;
  } else if (element.is_array() && element.size() == 2) {
    title = &element[0];
    start = &element[1];
  } else {
    return std::nullopt;
  }
  if (!title->is_string()) return std::nullopt;

  std::optional<double> secs;
  if (start->is_number()) {
    secs = start->get<double>();
  } else if (start->is_string()) {
    secs = decimal_number(text::trim(start->get_ref<const std::string&>()));
  }
  std::string_view name = text::trim(title->get_ref<const std::string&>());
  // A start that gives no number or a blank title costs just this element: ["Intro", "abc"] is
  // dropped and its neighbours stay. A start of null or true ends up here too, since neither
  // branch above sets secs.
  if (!secs || name.empty()) return std::optional<ChapterEntry>();
  // A negative start, or one that is not a number, is the recording's start.
  double at = *secs >= 0 ? *secs : 0.0;
  return std::optional<ChapterEntry>(ChapterEntry{std::string(name), at});
}

// The chapters of an outline array; nothing when the text is not a readable one. Duplicate
// keys fail the strict reader, which is what a repeated field must do.
std::optional<std::vector<ChapterEntry>> read_outline(std::string_view text) {
  auto value = json::parse(text::trim(text));
  if (!value || !value->is_array()) return std::nullopt;
  // An empty array is a readable outline and yields an empty vector, which split_doc_reply treats
  // differently from text it cannot read.
  std::vector<ChapterEntry> out;
  for (const json::Json& element : *value) {
    auto chapter = read_chapter(element);
    if (!chapter) return std::nullopt;
    if (*chapter) out.push_back(std::move(**chapter));
  }
  return out;
}

}  // namespace

// Writes one line per segment, with its start time in brackets before the text. A start of 65000
// ms is handed to the formatter as 65.0 seconds. Blank segments are skipped and the newline goes
// in before each later line, so there is no trailing newline; if all segments are blank the result
// is empty.
std::string recording_transcript_text(
    const std::vector<vault::markdown::TranscriptSegment>& segments) {
  std::string out;
  for (const vault::markdown::TranscriptSegment& s : segments) {
    std::string_view line = text::trim(s.text);
    if (line.empty()) continue;
    if (!out.empty()) out.push_back('\n');
    out.append("[")
        .append(vault::format_recording_time(static_cast<double>(s.start_time_ms) / 1000.0))
        .append("] ")
        .append(line);
  }
  return out;
}

// Looks at the first json fence alone. For a reply of "Text", a fenced [["A", 0]] and "End", the
// document is the text on both sides of the fence and the chapters hold A at 0.
DocReply split_doc_reply(std::string_view reply) {
  size_t open = reply.find(kOpeningFence);
  if (open != std::string_view::npos) {
    size_t inner = open + kOpeningFence.size();
    size_t close = reply.find(kFence, inner);
    if (close != std::string_view::npos) {
      if (auto chapters = read_outline(reply.substr(inner, close - inner))) {
        std::string doc(reply.substr(0, open));
        doc.append(reply.substr(close + kFence.size()));
        return DocReply{std::string(text::trim(doc)), std::move(*chapters)};
      }
    }
    // With an unclosed fence or an unreadable outline the reply is kept whole, fence included, and
    // no chapters are reported, so none of the model's text is lost.
    return DocReply{std::string(text::trim(reply)), {}};
  }
  // The reply clean-up of the template processor takes the fence off a reply that is nothing
  // but the fenced outline; such a reply holds no document.
  if (auto chapters = read_outline(reply)) return DocReply{"", std::move(*chapters)};
  return DocReply{std::string(text::trim(reply)), {}};
}

// Failures in the first two steps return before any progress event is emitted. The title step
// cannot fail the run; the document and chapter steps can, and each emits a failed event before
// returning.
Status run_recording_postprocess(app::App& app, const std::string& session_id,
                                 const db::MeetingDatabase& db, const Clock& clock) {
  // 1. The session and its note.
  auto loaded = db.get_session(session_id, db::SessionKind::kRecording);
  if (!loaded) return fail("Failed to load session '{}': {}", session_id, loaded.error().message());
  if (!*loaded) return fail("Recording session '{}' not found", session_id);
  const db::MeetingSession session = std::move(**loaded);
  if (!session.folder_id) return fail("Recording session '{}' has no vault folder", session_id);
  const std::string folder_rel = "folders/" + *session.folder_id;
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(Error(scope.error().message()));
  const fs::path vault_root = *scope / "vault";
  auto index_md = vault::resolve_recording_note_path(vault_root, folder_rel);
  if (!index_md) return fail(Error(index_md.error().message()));

  // 2. Transcript, settings, credential.
  auto segments = vault::markdown::load_transcript_segments(db, session_id);
  if (!segments) return fail("Failed to load transcript: {}", segments.error().message());
  if (segments->empty()) return fail("No transcript segments available for this recording");
  const settings::AppSettings settings = settings::get_settings();
  std::optional<std::string> provider_override;
  // A blank setting leaves the override unset, so whitespace is not passed on as a provider id.
  if (!is_blank(settings.meeting_processing_provider_id))
    provider_override = settings.meeting_processing_provider_id;
  const std::optional<std::string> token = processing_cloud_token(app, settings);
  const llm::UserRootResolver root = [&db] { return db.user_data_dir(); };
  // The title and document calls share one settings snapshot, provider and token. The captures are
  // references to locals, so this must stay within the function.
  auto call_model = [&](llm::ProcessingRequest request) {
    return llm::process_with_template(root, request, settings, provider_override, token);
  };

  // 3. The automatic title, while the note has none of its own: neither typed as it started
  // nor given to its page since (a rename of the page names the page, not the session).
  auto page = vault::read_recording_index(index_md->parent_path());
  // A page that cannot be read counts as unnamed, which leaves the decision to the session's own
  // title.
  const bool page_named = page && !wants_automatic_title(page->frontmatter.display_name);
  if (wants_automatic_title(session.title) && !page_named) {
    const Kind kind = Kind::of(Type::title);
    emit_processing_started(app, session_id, kind);
    llm::ProcessingRequest request;
    request.session_id = session_id;
    // Copied, because the document step below still needs the segments.
    request.segments = *segments;
    request.kind = kind;
    auto reply = call_model(std::move(request));
    // A failed title request closes the title stage and goes no further than that: the document is
    // still generated.
    if (!reply) {
      log::error(kTarget, "Recording auto-title generation failed: {}", reply.error().message);
      emit_processing_failed(app, session_id, kind, reply.error().message);
    } else if (std::string title = llm::format_processing_output(reply->output); title.empty()) {
      // Nothing usable is left after formatting, so the stage ends as completed and both the page
      // and the session keep their titles.
      emit_processing_completed(app, session_id, kind);
    } else {
      // The page's name is checked again as it is written: a rename of the page while the model
      // answered wins over the model's title, in the page and in the session.
      bool renamed_meanwhile = false;
      auto renamed = vault::modify_recording_index(*index_md, [&](vault::RecordingDocument& doc) {
        if (!wants_automatic_title(doc.frontmatter.display_name))
          renamed_meanwhile = true;
        else
          doc.frontmatter.display_name = title;
        return Status{};
      });
      // A failed page update is logged and the session title is still saved below, because
      // renamed_meanwhile stays false unless the callback found a name on the page.
      if (!renamed) {
        log::error(kTarget, "Recording auto-title: failed to update index.md display_name: {}",
                   renamed.error().message());
      }
      // The name given meanwhile stays on the page, and the session title is left alone so that
      // the model's title appears in neither place.
      if (renamed_meanwhile) {
        emit_processing_completed(app, session_id, kind);
      } else if (auto saved = update_session_title(db, session_id, title); !saved) {
        log::error(kTarget, "Recording auto-title: failed to update title: {}",
                   saved.error().message());
        emit_processing_failed(app, session_id, kind,
                               fmt::format("Failed to save title: {}", saved.error().message()));
      } else {
        emit_processing_completed(app, session_id, kind);
      }
    }
  }

  // 4. The document.
  const Kind doc_kind = Kind::templated(std::string(kRecordingDocTemplate));
  emit_processing_started(app, session_id, doc_kind);
  llm::ProcessingRequest request;
  request.session_id = session_id;
  // Sent as prepared text and not as segments, so the model sees a start time on every line, which
  // it can use for the chapters.
  request.text = recording_transcript_text(*segments);
  request.kind = doc_kind;
  auto reply = call_model(std::move(request));
  if (!reply) {
    log::error(kTarget, "Recording doc generation failed for {}: {}", session_id,
               reply.error().message);
    emit_processing_failed(app, session_id, doc_kind, reply.error().message);
    return fail(Error(reply.error().message));
  }
  DocReply parts = split_doc_reply(reply->output);
  const std::string document = llm::scrub_markdown(parts.document);
  // This also catches a reply that was nothing but an outline: its document is empty, so the run
  // fails here and its chapters are not written.
  if (text::trim(document).empty()) {
    emit_processing_failed(app, session_id, doc_kind, kEmptyDocument);
    return fail(Error(std::string(kEmptyDocument)));
  }

  // The generation time and the section text change in one modification of the note, so the stamp
  // is not updated apart from the document it describes.
  auto written =
      with_context(vault::modify_recording_index(*index_md,
                                                 [&](vault::RecordingDocument& note) {
                                                   note.frontmatter.doc_generated_at =
                                                       time::format_rfc3339_utc(clock.wall_now());
                                                   note.body = vault::upsert_markdown_section(
                                                       note.body, vault::kDocHeading, document);
                                                   return Status{};
                                                 }),
                   "upsert_doc_section {}", folder_rel);
  if (!written) {
    std::string message = fmt::format("Failed to write doc section: {}", written.error().message());
    emit_processing_failed(app, session_id, doc_kind, message);
    return fail(Error(std::move(message)));
  }

  // 5. The chapters, merged with the lines already there.
  if (!parts.chapters.empty()) {
    std::vector<ChapterEntry> existing;
    // The note is read again after the document was written, so the merge starts from its current
    // body. If the read fails, existing stays empty and the merge has just the model's chapters.
    if (auto note = vault::read_recording(vault_root, folder_rel))
      existing = vault::chapters_in_body(note->body);
    const std::vector<ChapterEntry> merged = vault::merge_chapters(parts.chapters, existing);
    auto chapters = with_context(
        vault::modify_recording_index(*index_md,
                                      [&](vault::RecordingDocument& note) {
                                        note.body = vault::place_chapters_section(
                                            note.body, vault::chapters_section_text(merged));
                                        return Status{};
                                      }),
        "upsert_chapters_section {}", folder_rel);
    // The document is already stored by now and is not rolled back, so an error from here can
    // leave a new document beside the old chapters.
    if (!chapters) {
      std::string message =
          fmt::format("Failed to write chapters section: {}", chapters.error().message());
      emit_processing_failed(app, session_id, doc_kind, message);
      return fail(Error(std::move(message)));
    }
  }

  // 6.
  emit_processing_completed(app, session_id, doc_kind);
  return {};
}

// Nothing is returned to the caller: the outcome goes to the log and, where the app has one, to
// the processing registry.
void auto_process_recording(app::App& app, const std::string& session_id,
                            const db::MeetingDatabase& db) {
  Status run = run_recording_postprocess(app, session_id, db);
  if (!run) {
    log::error(kTarget, "Auto-processing (recording) failed for {}: {}", session_id,
               run.error().message());
  }
  // Runs after success as well as failure, with true as the second argument when the run failed.
  // It matters most for the early returns, which emit no event that would close a stage.
  if (auto registry = app.try_get<managers::ProcessingRegistry>())
    registry->fail_unfinished(session_id, !run);
}

}  // namespace vellumio::processing
