// The one markdown document a public share link publishes for a meeting: the meeting's
// frontmatter scrubbed of what only makes sense inside the owner's vault, then the chosen
// sections in a fixed order. This decides what leaves the machine.
//
//   ---\n<scrubbed frontmatter YAML>---\n
//   \n
//   ## Summary\n\n<text>\n\n          include_summary, section present
//   ## Chapters\n\n<text>\n\n         include_chapters, section present
//   ## Action Items\n\n<lines>\n\n    include_actions, a non-blank body or at least one item
//   ## Notes\n\n<text>\n\n            include_notes, section present
//   ## Transcript\n\n<text>\n         include_transcript, even when the transcript is empty
//
// Unless speakers are published, every `speaker_map` label and name becomes "Participant n"
// (n its 1-based place in the map), in the frontmatter and in every published text, and the
// attendees and people lists are emptied. Pure: reads and writes nothing, keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json.h"
#include "util/wire_record.h"
#include "vault/action_items.h"
#include "vault/markdown/frontmatter.h"

namespace vellumio::share {

// What a meeting share publishes; the field order is also the order of the array form.
struct ShareOptions {
  bool include_summary = false;
  bool include_transcript = false;
  bool include_notes = false;
  bool include_actions = false;
  bool include_decisions = false;  // keep the frontmatter's `decisions`
  bool include_speakers = false;   // false: speakers become numbered participants
  bool include_audio = false;      // upload the meeting's audio (the share command's concern)
  // Upload the screen recording; its MP4 carries the audio, so the separate audio is skipped.
  bool include_video = false;
  // Chapters come from on-screen text and can carry whatever else was visible, so the share
  // dialog offers them switched off.
  bool include_chapters = false;
  std::optional<int64_t> expires_in_days;  // none: the link never expires

  bool operator==(const ShareOptions&) const = default;
};
VELLUMIO_WIRE_RECORD(ShareOptions, include_summary, include_transcript, include_notes,
                     include_actions, include_decisions, include_speakers, include_audio,
                     include_video, include_chapters, expires_in_days)
VELLUMIO_WIRE_NOTES(
    ShareOptions,
    {"include_video",
     " Publish the meeting's screen recording.\n"
     " Its MP4 already holds the audio track, so with this set the separate \".wav\" is not "
     "uploaded."},
    {"include_chapters",
     " Publish the `## Chapters` outline.\n"
     " The share dialog offers it switched off: chapters come from on-screen text and can carry "
     "whatever else was visible during the meeting."})

inline constexpr size_t kShareOptionsFieldCount = 10;

// A JSON object with the snake_case member names (other members ignored) or an array of the
// ten values in field order. The nine flags are required ("missing field `include_audio`") and
// must be true or false; `expires_in_days` may be missing or null, otherwise an integer within
// signed 64 bits (a fraction, or an integer above that range, fails). Any other value, or an
// array of another length, fails.
Result<ShareOptions> share_options_from_json(const json::Json& value);

// Pairs of (text to find, text to put in its place), in the order the speaker map gave them.
using SpeakerReplacements = std::vector<std::pair<std::string, std::string>>;

// The text with speakers replaced, or unchanged when `include_speakers` is true or the list is
// empty. Longer texts to find go first (a stable sort by byte length), so "SPEAKER_10" is
// replaced before "SPEAKER_1" could match inside it; each pair replaces every non-overlapping
// occurrence, scanning from the start, in the result of the pair before it. A pair whose text
// to find is empty is skipped: it would insert its replacement between every character.
std::string redact_speaker_names(std::string_view text, bool include_speakers,
                                 const SpeakerReplacements& replacements);

// The meeting's body as read from its meeting file: summary, notes and chapters are absent or
// their trimmed text; the transcript may be empty.
struct ShareBody {
  std::optional<std::string> summary;
  std::optional<std::string> notes;
  std::optional<std::string> chapters;
  std::string transcript;
};

// The published document. `frontmatter` is copied, never changed; its `has_audio` and
// `has_video` are published as the caller set them. Error: "Failed to serialize frontmatter"
// over the frontmatter writer's error; nothing else fails.
Result<std::string> render_share_markdown(const vault::markdown::Frontmatter& frontmatter,
                                          const ShareBody& body,
                                          const std::optional<vault::ActionItemsFile>& actions,
                                          const ShareOptions& options);

}  // namespace vellumio::share
