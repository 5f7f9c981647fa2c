/*
 * Turns web pages, local documents and media files or downloads into notes in the vault, and
 * summarizes such notes through a template run. Each capture entry point settles the folder,
 * writes the note and then hands its path to maybe_auto_summarize_capture, which may queue a
 * background summary. Media from disk and from an address share capture_media_to_note, which
 * transcribes, writes and reports progress. A summary run reads the note, calls the template
 * processor and stores the output through upsert_summary, which reads the note again under its
 * lock. Nothing is kept here between calls: state lives in the settings, the vault and the
 * indexes, and those are refreshed before a command answers.
 */
#include "commands/capture/capture_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <limits>
#include <utility>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "capture/document/document.h"
#include "capture/media.h"
#include "capture/media_link.h"
#include "db/meeting_database.h"
#include "llm/processing_kind.h"
#include "llm/template_processor.h"
#include "managers/transcription/transcription.h"
#include "mcp_core/notes_readers.h"
#include "portable/portable.h"
#include "processing/processing.h"
#include "settings/store.h"
#include "settings/types.h"
#include "stt/router.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/pool_wait.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/notes/capture.h"
#include "vault/notes/recording_sections.h"
#include "vault/paths.h"

namespace vellumio::commands::capture {

namespace fs = std::filesystem;
using ::vellumio::capture::CaptureResult;
using ::vellumio::capture::emit_capture_progress;

namespace {

std::string now_rfc3339() { return time::format_rfc3339_utc(std::chrono::system_clock::now()); }

// The preferred transcription provider of a capture: none for "" and "pending".
std::optional<std::string> capture_stt_provider(const settings::AppSettings& settings) {
  const std::string& id = settings.meeting_stt_provider_id;
  if (id.empty() || id == "pending") return std::nullopt;
  return id;
}

// Whole seconds of a positive duration, the largest value beyond the 64-bit range; none for 0.
std::optional<uint64_t> whole_seconds(double duration) {
  // Written as a negated comparison so that NaN, for which each ordering test is false, also gives
  // none. A fraction is cut off: 125.9 gives 125, and 0.4 gives a present 0 rather than none.
  if (!(duration > 0)) return std::nullopt;
  // The bound is 2^64, one past the largest uint64_t. Converting a double at or above it would be
  // undefined behaviour, so this test has to come before the cast.
  if (duration >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(duration);
}

Result<::vellumio::capture::CaptureTranscription> transcribe_on_pool(
    app::App& app, const stt::SttRouter& router, const fs::path& file,
    const settings::AppSettings& settings) {
  // The command is itself a pool task: the transcription runs in place rather than as a second
  // task waited on, which would hang the pool once every worker waited the same way.
  auto transcribe = [&router, file, provider = capture_stt_provider(settings),
                     language = managers::normalize_language(settings.selected_language)] {
    // The router is captured by reference and the other values by copy. The reference holds
    // because the caller waits for the task before it returns.
    return ::vellumio::capture::transcribe_capture_audio(file, crypto::uuid_v4(), provider,
                                                         language, router);
  };
  // An exception becomes an ordinary error here, so callers have one failure path. An error that
  // the transcription returns itself passes through without the "transcription task failed"
  // prefix.
  try {
    return run_and_wait(app.pool(), std::move(transcribe));
  } catch (const std::exception& e) {
    return fail("transcription task failed: {}", e.what());
  }
}

Result<CaptureResult> capture_document(const fs::path& file, std::string_view folder_id) {
  // The vault is resolved before the document is read, so an unresolved data folder fails before
  // any extraction work.
  const fs::path vault = VL_TRY(capture_vault_root());
  ::vellumio::capture::DocumentText doc = VL_TRY(::vellumio::capture::extract_document_text(file));
  vault::CaptureFrontmatter fm;
  fm.kind = "capture";
  fm.display_name = doc.title;
  fm.source_type = doc.kind;
  fm.captured_at = now_rfc3339();
  std::string rel_path = VL_TRY(vault::write_capture_note(vault, folder_id, fm, doc.text));
  // These kinds keep their original file beside the note; for other kinds the note holds just the
  // extracted text. A failure to keep it is returned as this capture's error, whereas
  // capture_media_to_note only logs one.
  if (doc.kind == "image" || doc.kind == "docx" || doc.kind == "pdf") {
    std::optional<std::string> ext = ::vellumio::capture::extension_as_written(file);
    // The extension becomes part of the kept file's name, so a missing, empty or non-UTF-8 one is
    // replaced by "bin".
    const bool usable = ext && !ext->empty() && text::is_valid_utf8(*ext);
    VL_TRY(vault::attach_capture_original(vault, rel_path, file, usable ? *ext : "bin"));
  }
  return CaptureResult{std::move(rel_path), std::move(doc.title), false};
}

Result<CaptureResult> capture_file(app::App& app, const stt::SttRouter& router,
                                   const std::string& file_path,
                                   const std::optional<std::string>& dest_folder,
                                   std::optional<bool> summarize_now) {
  const std::string folder = capture_folder_or_default(dest_folder);
  const fs::path file(file_path);
  const std::string ext = ::vellumio::capture::document_extension(file);
  const settings::AppSettings settings = settings::get_settings();
  CaptureResult result;
  // The extension alone picks the route: these five are transcribed, and anything else goes to the
  // document reader, which decides whether it can handle the file.
  if (ext == "mp3" || ext == "m4a" || ext == "wav" || ext == "ogg" || ext == "mp4") {
    auto vault = capture_vault_root();
    if (!vault) {
      // capture_media_to_note has not started yet, so its "failed" event has to be sent from here.
      // Once it is called it reports its own failures, and a second event here would repeat them.
      emit_capture_progress(app, file_path, "failed");
      return fail(std::move(vault.error()));
    }
    std::optional<std::string> original = ::vellumio::capture::extension_as_written(file);
    if (!original || original->empty() || !text::is_valid_utf8(*original)) original = "mp3";
    // The progress events carry the path exactly as the caller gave it, which lets a listener
    // match them to its request. A local file has no source address, hence the empty optional.
    MediaCaptureSpec spec{file,    file_path,    ::vellumio::capture::file_display_name(file_path),
                          "media", std::nullopt, std::move(*original)};
    result = VL_TRY(capture_media_to_note(app, router, spec, *vault, folder, settings));
  } else {
    result = VL_TRY(capture_document(file, folder));
  }
  // The database is looked up without being required: when there is none, the capture still
  // succeeds and no summary is started. The extension is passed along so that an image is left
  // out.
  maybe_auto_summarize_capture(app, app.try_get<db::MeetingDatabase>(), result.rel_path,
                               result.degraded, summarize_now, settings.auto_summarize_captures,
                               ext);
  return result;
}

Result<CaptureResult> capture_url(app::App& app, const std::string& url,
                                  const std::optional<std::string>& dest_folder,
                                  std::optional<bool> summarize_now) {
  const std::string folder = capture_folder_or_default(dest_folder);
  CaptureResult result = VL_TRY(::vellumio::capture::capture_page_to_note(app, url, folder));
  maybe_auto_summarize_capture(app, app.try_get<db::MeetingDatabase>(), result.rel_path,
                               result.degraded, summarize_now,
                               settings::get_settings().auto_summarize_captures);
  return result;
}

Result<CaptureResult> capture_media_url(app::App& app, const stt::SttRouter& router,
                                        std::shared_ptr<db::MeetingDatabase> db,
                                        const std::string& url,
                                        const std::optional<std::string>& dest_folder,
                                        std::optional<bool> summarize_now) {
  const std::string folder = capture_folder_or_default(dest_folder);
  const settings::AppSettings settings = settings::get_settings();
  // Covers the steps before capture_media_to_note takes over the reporting: resolving the vault
  // and downloading. Each sends "failed" under the address and then returns the error.
  auto failed = [&](Error e) -> Result<CaptureResult> {
    emit_capture_progress(app, url, "failed");
    return fail(std::move(e));
  };
  auto vault = capture_vault_root();
  if (!vault) return failed(std::move(vault.error()));
  // Widening to 64 bits before multiplying keeps a large cap from wrapping: 4096 MiB is already
  // 2^32 bytes, which a 32-bit product would turn into 0.
  const uint64_t cap = uint64_t{settings::get_settings().capture_download_cap_mb} *
                       ::vellumio::capture::kBytesPerMiB;
  emit_capture_progress(app, url, "downloading");
  // The callback repeats the "downloading" event while the transfer runs. It borrows the app and
  // the address, both of which outlive this call.
  auto downloaded = ::vellumio::capture::download_media(
      url, cap, [&] { emit_capture_progress(app, url, "downloading"); });
  if (!downloaded) return failed(std::move(downloaded.error()));
  // An address that yields no display name is used as the name itself. The address also goes in as
  // source_url, so it ends up in the note's front matter, unlike a local file's path.
  MediaCaptureSpec spec{downloaded->file.path(),
                        url,
                        ::vellumio::capture::url_display_name(url).value_or(url),
                        "podcast",
                        url,
                        downloaded->extension};
  // capture_media_to_note reports "failed" itself; the download is removed on every way out.
  CaptureResult result = VL_TRY(capture_media_to_note(app, router, spec, *vault, folder, settings));
  // The file has to stay on disk until this point, because capture_media_to_note reads it for the
  // transcription and again to keep the original.
  downloaded->file.remove();
  maybe_auto_summarize_capture(app, std::move(db), result.rel_path, result.degraded, summarize_now,
                               settings.auto_summarize_captures);
  return result;
}

// A new capture's answer, once the library and its folder list it.
app::RawJson answer(const CaptureResult& result) {
  // Callers unwrap their result with VL_TRY before calling this, so a failed capture returns its
  // error without touching the listings.
  refresh_capture_listings(result.rel_path);
  return app::RawJson{::vellumio::capture::capture_result_json(result)};
}

}  // namespace

std::string capture_folder_or_default(const std::optional<std::string>& dest_folder) {
  if (!dest_folder || dest_folder->empty()) return std::string(kDefaultCaptureFolder);
  return *dest_folder;
}

std::string summary_input(std::string_view body, const std::optional<std::string>& instructions) {
  if (!instructions) return std::string(body);
  std::string_view trimmed = text::trim(*instructions);
  if (trimmed.empty()) return std::string(body);
  // The instructions and the body go in as arguments, not as part of the format string, so braces
  // inside them are copied as plain text. kRevisionPrompt itself must keep exactly two "{}"
  // fields, instructions first and then body.
  return fmt::format(fmt::runtime(kRevisionPrompt), trimmed, body);
}

Result<fs::path> capture_vault_root() {
  // scope_roots in the library code builds the same "vault" folder under the same scope directory.
  // The two must agree, or notes would be written where the indexes do not look.
  return VL_TRY(with_prefix(portable::user_scope_dir(), "{}", portable::kAppDataError)) / "vault";
}

Result<CaptureResult> capture_media_to_note(app::App& app, const stt::SttRouter& router,
                                            const MediaCaptureSpec& spec,
                                            const fs::path& vault_root, std::string_view folder_id,
                                            const settings::AppSettings& settings) {
  // Every failure after the first progress event must leave through this, so that a listener that
  // saw "transcribing" is also told "failed".
  auto failed = [&](Error e) -> Result<CaptureResult> {
    emit_capture_progress(app, spec.events_url, "failed");
    return fail(std::move(e));
  };
  emit_capture_progress(app, spec.events_url, "transcribing");
  auto transcription = transcribe_on_pool(app, router, spec.file, settings);
  if (!transcription) return failed(std::move(transcription.error()));
  // A transcription that succeeds without any segments is not an error. The note is still written,
  // with kNoSpeechText as its body, and the degraded mark later keeps the automatic summary from
  // running on that placeholder.
  const bool degraded = transcription->segments.empty();
  const std::string text =
      degraded ? std::string(kNoSpeechText)
               : ::vellumio::capture::format_capture_transcript(transcription->segments);

  emit_capture_progress(app, spec.events_url, "writing");
  vault::CaptureFrontmatter fm;
  fm.kind = "capture";
  fm.display_name = spec.display_name;
  fm.source_url = spec.source_url;
  fm.source_type = spec.source_type;
  fm.captured_at = now_rfc3339();
  fm.duration_secs = whole_seconds(transcription->duration_secs);
  auto rel_path = vault::write_capture_note(vault_root, folder_id, fm, text);
  if (!rel_path) return failed(std::move(rel_path.error()));
  // The note is already on disk at this point and is complete without the original, so a failure
  // here is logged and the capture still ends in "done".
  if (auto kept =
          vault::attach_capture_original(vault_root, *rel_path, spec.file, spec.original_extension);
      !kept) {
    log::warn("[capture] original of {} not kept: {}", *rel_path, kept.error().full_message());
  }
  emit_capture_progress(app, spec.events_url, "done");
  return CaptureResult{std::move(*rel_path), spec.display_name, degraded};
}

std::string upsert_capture_summary(std::string_view body, std::string_view summary) {
  // Offset where the captured text begins: the earlier of the two headings when both are present,
  // since the later one may belong to the captured text itself.
  std::optional<size_t> captured;
  for (std::string_view heading : {"## Content", "## Transcript"}) {
    if (auto section = vault::find_markdown_section(body, heading);
        section && (!captured || section->start < *captured))
      captured = section->start;
  }
  // With neither heading there is no boundary to protect, so the whole body is searched for an
  // existing summary.
  if (!captured) return vault::upsert_markdown_section(body, kSummaryHeading, summary);
  const std::string_view head = body.substr(0, *captured);
  const std::string_view rest = body.substr(*captured);
  // Ahead of the captured text the note's own sections are the only headings: what is done
  // there (replace its summary, or insert before its first heading) is what the whole body
  // would get, with the captured text's headings out of reach.
  if (head.starts_with("## ") || head.find("\n## ") != std::string_view::npos)
    return vault::upsert_markdown_section(head, kSummaryHeading, summary) + std::string(rest);
  // Reached when nothing ahead of the captured text is a heading. For "Intro", a blank line and
  // "## Content", the split is at offset 7 and the result reads Intro, "## Summary", the summary,
  // "## Content". On the next run the head contains that "## Summary", so the branch above
  // replaces it and no second one is added.
  return fmt::format("{}{}\n\n{}\n\n{}", head, kSummaryHeading, text::trim(summary), rest);
}

Status upsert_summary(const fs::path& vault_root, std::string_view rel_path,
                      std::string_view summary) {
  const std::string summarized_at = now_rfc3339();
  const std::string rel = VL_TRY(vault::resolve_capture_path(vault_root, rel_path));
  // Tells a failed read from a failed write: the callback runs once the note has been read, so an
  // error with this still false came from reading and gets the "upsert_summary read" context.
  // Later errors are returned as they are.
  bool read = false;
  Status stored = vault::update_capture_note(vault_root / rel, [&](vault::CaptureNote& note) {
    read = true;
    note.frontmatter.summarized_at = summarized_at;
    note.body = upsert_capture_summary(note.body, summary);
    return Status{};
  });
  if (!stored && !read)
    return fail(std::move(stored.error()).context("upsert_summary read {}", rel));
  return stored;
}

Result<std::string> summarize_capture(app::App& app, const db::MeetingDatabase& db,
                                      std::string_view rel_path,
                                      const std::optional<std::string>& instructions) {
  // Events of a summary are keyed by the note's path, not by the address or file the capture came
  // from.
  emit_capture_progress(app, rel_path, "summarizing");
  const fs::path vault = VL_TRY(capture_vault_root());
  vault::CaptureNote note = VL_TRY(mcp_core::read_capture_note(vault, rel_path));

  const settings::AppSettings settings = settings::get_settings();
  const std::optional<std::string> provider_override =
      processing::processing_provider_override(settings);
  const std::optional<std::string> token = processing::processing_cloud_token(app, settings);
  llm::ProcessingRequest request;
  request.session_id = std::string(rel_path);
  // The body read above serves as model input only. upsert_summary reads the note afresh when it
  // stores the result, so edits made to the note while the template runs are not overwritten with
  // this older text.
  request.text = summary_input(note.body, instructions);
  request.kind = llm::ProcessingKind::templated(std::string(kCaptureSummaryTemplate));
  // Borrows the database by reference, so the database must stay alive until the template run
  // returns.
  const llm::UserRootResolver root = [&db] { return db.user_data_dir(); };
  auto run = llm::process_with_template(root, request, settings, provider_override, token);
  if (!run) {
    log::error("[capture] summarize failed for {}: {}", rel_path, run.error().message);
    emit_capture_progress(app, rel_path, "failed");
    return fail(Error(std::move(run.error().message)));
  }
  // The order matters: the note is stored, then the listings are refreshed, and "done" comes last,
  // so a listener that reloads on that event finds the summary in place.
  VL_TRY(upsert_summary(vault, rel_path, run->output));
  refresh_capture_listings(rel_path);
  emit_capture_progress(app, rel_path, "done");
  return std::move(run->output);
}

void maybe_auto_summarize_capture(app::App& app, std::shared_ptr<db::MeetingDatabase> db,
                                  const std::string& rel_path, bool degraded,
                                  std::optional<bool> summarize_now, bool auto_summarize_setting,
                                  std::optional<std::string_view> lower_extension) {
  // Either source is enough: with the setting on, a summarize_now of false does not hold the
  // summary back, and with the setting off, a summarize_now of true starts it.
  const bool wanted = auto_summarize_setting || summarize_now.value_or(false);
  if (!wanted || degraded) return;
  if (lower_extension && ::vellumio::capture::is_image_extension(*lower_extension)) return;
  if (!db) return;
  // The task outlives this call, so it shares ownership of the database and holds its own copy of
  // the path. The app is borrowed and must outlive the tasks on its pool. Nobody waits for the
  // result, so an error ends in the log.
  app.pool().post([&app, db = std::move(db), rel_path] {
    auto summary = summarize_capture(app, *db, rel_path, std::nullopt);
    if (!summary)
      log::error("[capture] auto-summarize failed for {}: {}", rel_path, summary.error().message());
  });
}

void register_capture_commands(app::CommandRegistry& registry) {
  register_capture_library_commands(registry);
  // The listed names are the request's keys and line up in order with the parameters after the
  // app, which has no key of its own. Adding or moving a parameter means changing both.
  registry.add(
      app::async_command("capture_url", {"url", "destFolder", "summarizeNow"},
                         [](app::App& app, std::string url, std::optional<std::string> dest_folder,
                            std::optional<bool> summarize_now) -> Result<app::RawJson> {
                           return answer(VL_TRY(capture_url(app, url, dest_folder, summarize_now)));
                         }));
  registry.add(app::async_command(
      "capture_active_page", {"url", "title", "destFolder", "summarizeNow"},
      // The page's title is taken from the page itself; the browser's is not used.
      [](app::App& app, std::string url, std::optional<std::string> /*title*/,
         std::optional<std::string> dest_folder,
         std::optional<bool> summarize_now) -> Result<app::RawJson> {
        return answer(VL_TRY(capture_url(app, url, dest_folder, summarize_now)));
      }));
  registry.add(app::async_command(
      "capture_file", {"router", "filePath", "destFolder", "summarizeNow"},
      [](app::App& app, app::Managed<stt::SttRouter> router, std::string file_path,
         std::optional<std::string> dest_folder,
         std::optional<bool> summarize_now) -> Result<app::RawJson> {
        return answer(VL_TRY(capture_file(app, *router, file_path, dest_folder, summarize_now)));
      }));
  // Probing writes no note, so it answers directly and skips the refresh that answer() does.
  registry.add(app::async_command(
      "capture_probe_media", {"url"}, [](std::string url) -> Result<app::RawJson> {
        return app::RawJson{
            ::vellumio::capture::media_probe_json(VL_TRY(::vellumio::capture::probe_media(url)))};
      }));
  // Passes on shared ownership of the database, because the background summary may still be using
  // it after this command has answered.
  registry.add(app::async_command(
      "capture_media_url", {"router", "meetingDatabase", "url", "destFolder", "summarizeNow"},
      [](app::App& app, app::Managed<stt::SttRouter> router, app::Managed<db::MeetingDatabase> db,
         std::string url, std::optional<std::string> dest_folder,
         std::optional<bool> summarize_now) -> Result<app::RawJson> {
        return answer(
            VL_TRY(capture_media_url(app, *router, db.shared(), url, dest_folder, summarize_now)));
      }));
  // Does not go through answer(): summarize_capture refreshes the listings itself, as its
  // background caller needs that too.
  registry.add(app::async_command(
      "run_capture_summarize", {"meetingDatabase", "relPath", "instructions"},
      [](app::App& app, app::Managed<db::MeetingDatabase> db, std::string rel_path,
         std::optional<std::string> instructions) -> Result<std::string> {
        return summarize_capture(app, *db, rel_path, instructions);
      }));
}

}  // namespace vellumio::commands::capture
