/*
 * Keeps a running summary of a growing transcript by asking a language model to update its own
 * last answer with the newly arrived segments. The loop waits for a deadline, rereads the
 * transcript, decides whether enough is new, calls the model, cleans the answer, and then stores
 * and announces it. Progress lives in one run object on the calling thread, and only an accepted
 * answer moves the covered position forward, so segments from a failed attempt are sent again. The
 * cleaning is a pure text step, apart from a log line, that removes wrapping and repeated copies.
 * Whichever way the loop ends, the last accepted summary is written to the meeting folder.
 */
#include "llm/live_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "db/session_artifacts.h"
#include "llm/prompt_format.h"
#include "llm/scrub.h"
#include "llm/template_processor.h"
#include "util/atomic.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/markdown/transcript.h"

namespace vellumio::llm {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(LiveSummaryUpdate);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(LiveSummaryError);

namespace {

constexpr log::Target kLog{"vellumio_app_lib::live_summary"};

// The sections of the summary's skeleton, in their order.
constexpr std::array<std::string_view, 4> kHeadings = {"### Key points", "### Decisions",
                                                       "### Action items", "### Open questions"};

// Counts matches that do not overlap, anywhere in the text and not just at line starts. The needle
// must not be empty, or the search would never advance.
size_t occurrences(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

// Needs an exact match, so "### Decisions:" with a colon is not taken for a heading.
bool is_heading(std::string_view trimmed_line) {
  return std::find(kHeadings.begin(), kHeadings.end(), trimmed_line) != kHeadings.end();
}

// A line of a prose paragraph: not blank, not a heading, not a bullet.
bool is_prose_line(std::string_view line) {
  std::string_view t = text::trim(line);
  return !t.empty() && !t.starts_with('#') && !t.starts_with('-');
}

// A first line that introduces the answer instead of being part of it.
bool is_lead_in(std::string_view first_line) {
  // "Here is the update" matches by its start alone, while "Updated summary:" matches because it
  // ends in a colon and contains "summar".
  const std::string l = text::ascii_lower(text::trim(first_line));
  return l == "new transcript:" || l == "current summary:" || l.starts_with("here is") ||
         l.starts_with("here's") || (l.ends_with(':') && l.find("summar") != std::string::npos);
}

// Unwraps code fences and drops lead-in lines until neither is left.
std::string strip_wrapping(std::string text) {
  // One kind of wrapping can hide the other: a lead-in above a fence has to go before the fence
  // surrounds the whole text. Each pass removes at most one lead-in, and the loop ends when a pass
  // changes nothing.
  for (;;) {
    std::string pass = scrub_markdown(text);
    size_t nl = pass.find('\n');
    std::string_view first = std::string_view(pass).substr(0, nl);
    if (is_lead_in(first)) {
      // An answer that is nothing but a lead-in becomes empty, which the caller counts as a failed
      // refresh.
      pass = nl == std::string::npos
                 ? std::string()
                 : std::string(text::trim_start(std::string_view(pass).substr(nl + 1)));
    }
    if (pass == text) return pass;
    text = std::move(pass);
  }
}

// A summary that appears twice (the model repeated itself) keeps only its last copy: the cut
// goes at the last heading seen a second time since the previous cut, moved up to the overview
// paragraph that stands right above it.
std::string keep_last_copy(std::string text) {
  bool repeated = std::any_of(kHeadings.begin(), kHeadings.end(),
                              [&](std::string_view h) { return occurrences(text, h) > 1; });
  if (!repeated) return text;
  // These views point into `text`, which must stay unchanged until the result has been copied out.
  std::vector<std::string_view> lines = text::split_lines(text);
  std::vector<std::string_view> seen;
  std::optional<size_t> cut;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = text::trim(lines[i]);
    if (!is_heading(t)) continue;
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) {
      cut = i;
      // Restarting the list with this heading keeps the rest of the copy together. With headings K
      // D K D, the second K sets the cut and the list becomes K, so the second D is new again;
      // without the restart it would move the cut and lose K's section.
      seen.assign({t});
    } else {
      seen.push_back(t);
    }
  }
  // The first check counts headings inside longer lines too, while the loop wants whole lines, so
  // there may be nothing to cut.
  if (!cut) return text;
  size_t from = *cut;
  size_t above = from;
  while (above > 0 && text::trim(lines[above - 1]).empty()) --above;
  // If a bullet or heading stands above the blank lines, it belongs to the earlier copy and the
  // cut stays at the heading.
  if (above > 0 && is_prose_line(lines[above - 1])) {
    from = above - 1;
    while (from > 0 && is_prose_line(lines[from - 1])) --from;
  }
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string summary_event(std::string_view session_id, std::string_view markdown,
                          std::string_view updated_at) {
  return wire::dump(
      LiveSummaryUpdate{std::string(session_id), std::string(markdown), std::string(updated_at)});
}

std::string error_event(std::string_view session_id, std::string_view message, bool gave_up) {
  return wire::dump(LiveSummaryError{std::string(session_id), std::string(message), gave_up});
}

// One run of the loop: the state kept between attempts and the steps that change it.
class LiveSummaryRun {
 public:
  // Keeps references only, so both arguments must outlive the run, and the clock pointer must not
  // be null.
  LiveSummaryRun(const LiveSummaryServices& services, const LiveSummaryInputs& inputs)
      : s_(services), in_(inputs), clock_(*services.clock) {}

  void run() {
    // With the flag already raised no model call is made, and the freeze finds an empty summary
    // and writes nothing.
    if (!stopped()) loop();
    freeze();
  }

 private:
  using Monotonic = Clock::Monotonic;

  // Without a flag the run ends only through the refresh budget or the failure limit.
  bool stopped() const { return in_.stop && in_.stop->load(); }
  void sleep(std::chrono::milliseconds d) const {
    if (s_.sleep) {
      s_.sleep(d);
    } else {
      std::this_thread::sleep_for(d);
    }
  }
  // Counted from the moment of the call, which follows a finished attempt, so a slow model call
  // delays the next check instead of causing a burst of them.
  Monotonic next_deadline() const { return clock_.monotonic_now() + in_.interval; }

  void loop() {
    Monotonic deadline = next_deadline();
    for (;;) {
      for (;;) {
        sleep(kLiveSummaryPoll);
        // The deadline is tested before the flag, so a stop raised during the last poll is noticed
        // only after that check has run.
        if (clock_.monotonic_now() >= deadline) break;
        if (stopped()) return;
      }
      if (check_and_attempt()) return;
      deadline = next_deadline();
      if (stopped()) return;
    }
  }

  // Steps 3 to 6 of one due check; true when the thread is to end (budget or failures).
  bool check_and_attempt() {
    auto segments = vault::markdown::transcript::read_transcript_segments(
        in_.meeting_folder, vault::markdown::kTranscriptFileName);
    // An unreadable transcript does not count towards the failure limit; the next check simply
    // tries again.
    if (!segments) {
      log::debug(kLog, "live-summary: transcript not readable yet: {}",
                 segments.error().full_message());
      return false;
    }
    const size_t n = segments->size();
    // Also covers a transcript that has become shorter, and keeps the subtraction below from
    // wrapping around.
    if (n <= covered_) {
      pending_since_.reset();
      return false;
    }
    const Monotonic now = clock_.monotonic_now();
    // The wait starts at the check that first saw the new segments. With 20 covered and 26
    // present, 6 are too few, so they go at the first check at least 300 seconds later; with 30
    // present they go at once.
    if (!pending_since_) pending_since_ = now;
    if (n - covered_ < kLiveSummaryMinNewSegments && now - *pending_since_ < kLiveSummaryMaxPending)
      return false;
    if (attempt(*segments)) return true;
    // Reached after successes too, but those have just reset the count to zero.
    if (failures_ >= kLiveSummaryFailureLimit) {
      log::warn(kLog, "live-summary: disabled for '{}' after {} consecutive failures",
                in_.session_id, kLiveSummaryFailureLimit);
      return true;
    }
    return false;
  }

  // The new segments as "<speaker>: <text>" lines, the oldest dropped past the byte budget.
  std::string delta(
      const std::vector<vault::markdown::transcript::TranscriptSegment>& segments) const {
    std::vector<std::string> lines;
    size_t total = 0;
    for (size_t i = covered_; i < segments.size(); ++i) {
      const auto& seg = segments[i];
      std::string_view body = text::trim(seg.text);
      if (seg.is_partial || body.empty()) continue;
      lines.push_back(fmt::format("{}: {}", speaker_prompt_label(seg.speaker), body));
      // The extra byte stands for the line break that joins the lines.
      total += lines.back().size() + 1;
    }
    size_t dropped = 0;
    // The newest line stays even if it alone exceeds the budget. Lines counting 5000, 2500 and
    // 1500 total 9000, so the first is dropped and 4000 remain.
    while (total > kLiveSummaryDeltaBudgetBytes && lines.size() - dropped > 1) {
      total -= lines[dropped].size() + 1;
      ++dropped;
    }
    if (dropped > 0) {
      log::warn(kLog, "live-summary: delta over budget; dropped {} oldest segments", dropped);
    }
    std::string out;
    for (size_t i = dropped; i < lines.size(); ++i) {
      if (i > dropped) out += '\n';
      out += lines[i];
    }
    return out;
  }

  // Step 5; true when the refresh budget is used up.
  bool attempt(const std::vector<vault::markdown::transcript::TranscriptSegment>& segments) {
    LiveSummaryCall call;
    call.session_id = in_.session_id;
    const std::string_view current =
        text::trim(summary_).empty() ? kLiveSummaryFirstUpdate : std::string_view(summary_);
    call.user_message =
        fmt::format("CURRENT SUMMARY:\n{}\n\nNEW TRANSCRIPT:\n{}", current, delta(segments));
    // Must be filled before the next steps: `chosen` refers into this copy, and the key is looked
    // up from it.
    call.settings = s_.settings();
    const auto& chosen = call.settings.meeting_processing_provider_id;
    // A blank id counts as no choice, leaving the provider to the default.
    if (chosen && !text::trim(*chosen).empty()) call.provider_id = *chosen;
    call.api_key = s_.api_key(call.settings);

    auto output = s_.model(call);
    if (!output) {
      // Raised before the event is built, so the failure that reaches the limit already reports
      // that the run gave up.
      ++failures_;
      log::warn(kLog, "live-summary: refresh failed for '{}' ({}/{}): {}", in_.session_id,
                failures_, kLiveSummaryFailureLimit, output.error());
      s_.emit(kLiveSummaryErrorEvent,
              error_event(in_.session_id, output.error(), failures_ >= kLiveSummaryFailureLimit));
      return false;
    }
    std::string cleaned = sanitize_live_summary(*output, summary_);
    // Nothing usable is left after cleaning, so this counts as a failure and the previous summary
    // stays in place.
    if (cleaned.empty()) {
      ++failures_;
      log::warn(kLog, "live-summary: LLM returned empty output for '{}'", in_.session_id);
      return false;
    }
    summary_ = std::move(cleaned);
    // A success wipes earlier failures, so only an unbroken row of them ends the run.
    failures_ = 0;
    // Comes before the event so that a listener who then reads the artifact finds the new text,
    // provided the write succeeded.
    store();
    s_.emit(kLiveSummaryUpdatedEvent,
            summary_event(in_.session_id, summary_,
                          time::format_rfc3339_utc_offset(clock_.wall_now())));
    // Uses the size of the list this attempt read, so segments that arrived during the model call
    // still count as new next time.
    covered_ = segments.size();
    pending_since_.reset();
    ++refreshes_;
    if (refreshes_ >= kLiveSummaryRefreshBudget) {
      log::info(kLog, "live-summary: reached {} refresh budget for '{}'", kLiveSummaryRefreshBudget,
                in_.session_id);
      return true;
    }
    return false;
  }

  // The artifact row holds the latest summary only; failures are logged and change nothing
  // else.
  void store() const {
    // The row id is the same on every refresh, so the old row is cleared first. A failed delete is
    // logged and the insert is still tried.
    if (auto r = db::delete_session_artifacts(s_.database, in_.session_id); !r) {
      log::warn(kLog, "live-summary: failed clearing artifact: {}", r.error().full_message());
    }
    const std::string now = time::format_rfc3339_utc_offset(clock_.wall_now());
    db::SessionArtifact row{in_.session_id + "-live-summary",
                            in_.session_id,
                            std::string(db::kLiveSummaryArtifactKind),
                            summary_,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            now,
                            now};
    if (auto r = db::insert_session_artifact(s_.database, row); !r) {
      log::warn(kLog, "live-summary: failed persisting artifact: {}", r.error().full_message());
    }
  }

  void freeze() const {
    const std::string_view text = text::trim(summary_);
    // A run without one accepted answer leaves no file.
    if (text.empty()) return;
    const std::filesystem::path path = in_.meeting_folder / kLiveSummaryFileName;
    if (auto r = atomic_write(path, text); !r) {
      log::warn(kLog, "live-summary: failed writing {}: {}", path.string(),
                r.error().full_message());
    } else {
      log::info(kLog, "live-summary: froze raw summary to {}", path.string());
    }
  }

  const LiveSummaryServices& s_;
  const LiveSummaryInputs& in_;
  const Clock& clock_;
  // The last accepted answer; it is sent back to the model with the next request and survives
  // failed attempts.
  std::string summary_;
  // How many segments from the start of the transcript the current summary accounts for.
  size_t covered_ = 0;
  // When uncovered segments were first noticed; empty while there are none. It survives a failed
  // attempt, so a small batch need not wait its time again.
  std::optional<Monotonic> pending_since_;
  // Counts successes over the whole run and is never reset, unlike the failures.
  uint32_t refreshes_ = 0;
  uint32_t failures_ = 0;
};

}  // namespace

std::string sanitize_live_summary(std::string_view output, std::string_view previous) {
  const std::string_view raw = text::trim(output);
  std::string text = strip_wrapping(std::string(raw));

  const std::string_view old = text::trim(previous);
  // Handles a model that echoes the old summary and then writes the new one. The echo goes only if
  // a heading follows it; otherwise the answer may be the old summary with one more bullet, and
  // cutting would leave just that bullet.
  if (!old.empty() && std::string_view(text).starts_with(old)) {
    std::string_view rest = text::trim_start(std::string_view(text).substr(old.size()));
    if (rest.find("### ") != std::string_view::npos) text = std::string(rest);
  }
  // Catches repeats that the prefix test misses, such as an earlier copy that differs slightly
  // from the previous summary.
  text = keep_last_copy(std::move(text));

  std::string result(text::trim(text));
  if (result.size() != raw.size()) {
    log::warn(kLog, "live-summary: sanitizer trimmed model output {} -> {} chars", raw.size(),
              result.size());
  }
  return result;
}

// Runs on the calling thread until the loop ends, so the references held by the temporary object
// stay valid throughout.
void live_summary_loop(const LiveSummaryServices& services, const LiveSummaryInputs& inputs) {
  LiveSummaryRun(services, inputs).run();
}

std::expected<std::string, std::string> call_live_summary_model(
    const std::function<Result<std::filesystem::path>()>& user_root, const LiveSummaryCall& call) {
  ProcessingRequest request;
  request.session_id = call.session_id;
  request.text = call.user_message;
  request.kind = ProcessingKind::freeform(std::string(LIVE_SUMMARY_SYSTEM_PROMPT), false);
  auto result =
      process_with_template(user_root, request, call.settings, call.provider_id, call.api_key);
  // Only the message text is passed on, since the loop does no more than log it and put it in the
  // error event.
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(result->output);
}

}  // namespace vellumio::llm
