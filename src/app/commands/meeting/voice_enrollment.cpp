#include "commands/meeting/voice_enrollment.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "audio/alignment.h"
#include "audio/audio_preprocessing.h"
#include "audio/audio_toolkit/audio/resampler.h"
#include "commands/meeting/speakers.h"
#include "db/session_folders.h"
#include "stt/diarization/models.h"
#include "stt/diarization/span_embedding.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/time.h"
#include "util/wav.h"
#include "vault/cache/people_index.h"
#include "vault/markdown/meeting_file.h"
#include "vault/notes/person.h"
#include "vault/rel_path.h"

namespace vellumio::commands::meeting {
namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::commands::meeting"};

Status check_person_slug(std::string_view slug) {
  // The slug names a file in the people folder: anything else would write outside it.
  if (!vault::is_plain_file_name(slug)) return fail("invalid person slug '{}'", slug);
  return {};
}

std::string now_text() {
  return time::format_rfc3339_utc_offset(SystemClock::instance().wall_now());
}

// The people index read again from the pages, once a page was made or changed here: the
// review's person picker and the people section read the index, and the next speaker named
// after a new person must find them there, not offer to make them again. The watcher would
// only catch up a second or two later. A failure is logged; the watcher's pass then retries.
void refresh_people_index(const fs::path& data_root) {
  auto index = vault::cache::build_people_index(data_root / "vault");
  if (!index) {
    log::warn(kTarget, "[assign-speaker] people index not rebuilt: {}", index.error());
    return;
  }
  if (auto written = vault::cache::write_people_index(data_root / "cache", *index); !written)
    log::warn(kTarget, "[assign-speaker] people index not rebuilt: {}", written.error());
}

// Puts `profile` on the page of `slug`, creating the page when there is none. Failures are
// logged; returns whether the page was written.
bool store_voice_profile(const fs::path& people_dir, std::string_view slug,
                         std::string_view display_name, const vault::VoiceProfile& profile) {
  auto folder_lock = vault::lock_person_path(people_dir);
  // The person's own page also when it was renamed outside the program: a page made under the
  // slug's name beside it would be a second page of one person.
  const fs::path page = vault::person_page_of(people_dir, slug);
  auto page_lock = vault::lock_person_path(page);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(page, ec))) {
    auto read = vault::read_person_frontmatter(page);
    if (!read) {
      log::warn(kTarget, "[voice-profile] failed to read vault person {}: {}", slug, read.error());
      return false;
    }
    read->frontmatter.voice = profile;
    read->frontmatter.updated_at = now_text();
    if (auto written = vault::write_person_page(page, read->frontmatter, read->body); !written) {
      log::warn(kTarget, "[voice-profile] failed to write vault person {}: {}", slug,
                written.error());
      return false;
    }
    return true;
  }
  fs::create_directories(people_dir, ec);  // the write below reports a failure
  vault::PersonFrontmatter fm =
      vault::new_person_frontmatter(std::string(slug), std::string(display_name), {}, now_text());
  fm.voice = profile;
  if (auto written = vault::write_person_page(page, fm, ""); !written) {
    log::warn(kTarget, "[voice-profile] failed to create vault person {}: {}", slug,
              written.error());
    return false;
  }
  return true;
}

}  // namespace

EnrollmentModels default_enrollment_models() {
  return {[] { return stt::diarization_models_dir(); },
          [](const fs::path& segmentation, const fs::path& embedding) {
            return stt::DiarizationEngine::load(segmentation, embedding);
          }};
}

bool enroll_from_microphone(const std::vector<vault::markdown::TranscriptSegment>& kept) {
  const size_t mic = size_t(std::count_if(
      kept.begin(), kept.end(), [](const auto& s) { return s.channel && *s.channel == 0; }));
  return mic > kept.size() / 2;
}

int64_t stem_shift_ms(const std::optional<audio::StemAlignmentSidecar>& sidecar) {
  if (!sidecar || sidecar->sample_rate == 0) return 0;
  return sidecar->sys_trails_mic_samples * 1000 / int64_t(sidecar->sample_rate);
}

const vault::markdown::TranscriptSegment& longest_segment(
    const std::vector<vault::markdown::TranscriptSegment>& kept) {
  const vault::markdown::TranscriptSegment* best = &kept.front();
  for (const auto& s : kept) {
    if (s.end_time_ms - s.start_time_ms >= best->end_time_ms - best->start_time_ms) best = &s;
  }
  return *best;
}

ClipRange enrollment_clip_range(int64_t shift_ms, int64_t start_ms, int64_t end_ms, uint32_t rate,
                                size_t sample_count) {
  const int64_t start = std::max<int64_t>(shift_ms + start_ms, 0);
  const int64_t end = std::max<int64_t>(shift_ms + end_ms, 0);
  ClipRange range;
  range.first = size_t(int64_t(rate) * start / 1000);
  range.end = std::min(size_t(int64_t(rate) * end / 1000), sample_count);
  return range;
}

Status enroll_speaker_voice(const db::MeetingDatabase& db, std::string_view session_id,
                            std::string_view label, std::string_view slug,
                            std::string_view display_name, const EnrollmentModels& models) {
  VL_TRY(check_person_slug(slug));
  const fs::path root = VL_TRY(db.user_data_dir());

  const fs::path dir = VL_TRY(models.models_dir());
  if (!stt::diarization_models_present(dir).embedding) {
    return fail("Embedding model not available. Download diarization models first.");
  }
  auto engine =
      models.load_engine(dir / stt::kSegmentationModelFile, dir / stt::kEmbeddingModelFile);
  if (!engine) return fail("Failed to load diarization engine: {}", engine.error());

  auto segments = vault::markdown::load_transcript_segments(db, session_id);
  if (!segments) return fail("Failed to load segments: {}", segments.error());
  std::vector<vault::markdown::TranscriptSegment> kept;
  for (auto& s : *segments) {
    if (s.speaker && *s.speaker == label) kept.push_back(std::move(s));
  }
  if (kept.empty()) return fail("No segments found for speaker '{}'", label);

  auto session = db.get_session(session_id);
  if (!session) return fail("Failed to load session: {}", session.error());
  if (!*session) return fail("Session not found");

  const bool mic = enroll_from_microphone(kept);
  const auto& stored = mic ? (*session)->mic_audio_path : (*session)->system_audio_path;
  if (!stored) {
    if (mic) return fail("No microphone audio for this session");
    return fail("No system audio path for this session");
  }
  const std::string_view stem_word = mic ? "microphone" : "system";
  auto stem = db::session_meeting_dir(db, session_id, *stored);
  if (!stem) return fail("Failed to open {} audio: {}", stem_word, stem.error());
  auto wav = wav::WavReader::open(mic ? wav::mic_stem_to_read(*stem) : *stem);
  if (!wav) return fail("Failed to open {} audio: {}", stem_word, wav.error());
  const uint32_t rate = wav->spec().sample_rate;

  const int64_t shift = mic ? 0 : stem_shift_ms(audio::read_stem_alignment_sidecar(*stem));
  const vault::markdown::TranscriptSegment& longest = longest_segment(kept);
  const ClipRange range = enrollment_clip_range(shift, longest.start_time_ms, longest.end_time_ms,
                                                rate, size_t(wav->total_samples()));
  // Only the span is read: a long meeting's stem runs to gigabytes. A read error ends the span
  // there, as it ends the data of a whole-file read.
  std::vector<float> clip(range.size());
  wav->skip(range.first);
  for (size_t got = 0; got < clip.size();) {
    auto n = wav->read_f32(std::span(clip).subspan(got));
    if (!n || *n == 0) {
      clip.resize(got);
      break;
    }
    got += *n;
  }
  const double seconds = rate ? double(clip.size()) / double(rate) : 0.0;
  log::info(kTarget,
            "Enrolling '{}' from the {} stem: {:.1f}s contiguous span at {:.1f}s (timeline shift "
            "{} ms)",
            label, mic ? "mic" : "system", seconds, double(shift + longest.start_time_ms) / 1000.0,
            shift);
  if (clip.size() < size_t(rate) * 3 / 2 || clip.empty()) {
    return fail("Not enough audio for speaker '{}' ({:.1f}s, need 1.5s minimum)", label, seconds);
  }

  const std::vector<float> normalized = audio::normalize_audio(clip);
  const std::vector<float> at_16k = audio::resample_to_16k(normalized, rate);
  auto embedding = stt::embed_audio_span(*engine, at_16k);
  if (!embedding) return fail("Embedding extraction failed: {}", embedding.error());

  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             SystemClock::instance().wall_now().time_since_epoch())
                             .count();
  const std::string profile_id = fmt::format("vp-{}-{}", now_ms, slug);
  const uint64_t duration_ms = clip.size() * 1000 / rate;

  auto vault_root = db.user_data_dir();
  if (!vault_root) return fail("Failed to resolve vault root: {}", vault_root.error());
  const fs::path people_dir = *vault_root / "vault" / vault::kPeopleFolder;

  const vault::VoiceProfile profile = vault::VoiceProfile::from_embedding(
      *embedding, std::string(session_id), vault::kEnrollmentConfidence, now_text());
  if (store_voice_profile(people_dir, slug, display_name, profile)) {
    refresh_people_index(*vault_root);
    log::info(kTarget, "Voice profile stored to vault: {} for {} ({:.1f}s audio, {} segments)",
              profile_id, slug, double(duration_ms) / 1000.0, kept.size());
  }
  return {};
}

Result<std::vector<vault::markdown::SpeakerAttribution>> assign_speaker(
    const db::MeetingDatabase& db, std::string_view session_id, std::string_view label,
    const std::optional<std::string>& person_slug, std::string_view display_name, bool enroll_voice,
    const std::optional<std::string>& attendee_email, const EnrollmentModels& models) {
  if (person_slug) VL_TRY(check_person_slug(*person_slug));
  auto root = db.user_data_dir();
  if (!root) return fail("Failed to resolve vault root: {}", root.error());
  const fs::path people_dir = *root / "vault" / vault::kPeopleFolder;
  std::error_code ec;
  fs::create_directories(people_dir, ec);
  if (ec) return fail("Failed to create people dir: {}", os_error(ec));

  std::string slug;
  if (person_slug) {
    slug = *person_slug;
  } else {
    auto folder_lock = vault::lock_person_path(people_dir);
    slug = VL_TRY(vault::unique_person_slug(people_dir, display_name));
    std::optional<std::string_view> email;
    if (attendee_email) email = *attendee_email;
    if (auto created = vault::create_person_file(people_dir, slug, display_name, email); !created) {
      return fail("Failed to create person record for '{}': {}", display_name, created.error());
    }
    refresh_people_index(*root);
  }

  if (enroll_voice) {
    // Before the relabel: enrolment finds the speaker's segments by the old label.
    if (auto enrolled = enroll_speaker_voice(db, session_id, label, slug, display_name, models);
        !enrolled) {
      log::warn(kTarget, "[assign-speaker] voice enrollment failed for '{}': {} (rename continues)",
                slug, enrolled.error());
    } else {
      log::info(kTarget, "[assign-speaker] enrolled voice for '{}' from label '{}'", slug, label);
    }
  }
  // A speaker nobody had guessed at has no attribution yet: give it one, so that the relabel
  // below rewrites the meeting file's body too and the review then knows the speaker is named
  // (without it the renamed speaker would be listed as still to be named, for good).
  // A speaker named before shows that name in place of its label, and its attribution keeps the
  // label it was named from: renaming it changes that attribution (and the transcript lines
  // showing the old name). An attribution keyed by the old name instead would outlive the lines
  // it was made for and rename the lines of the next speaker given that name.
  if (auto path = db::meeting_file_path(db, session_id)) {
    auto lock = vault::markdown::FileLock::acquire(std::string(session_id));
    bool renamed = false;
    auto recorded = vault::markdown::update_meeting_frontmatter(
        *path,
        [&](vault::markdown::Frontmatter& fm) {
          // A speaker a stored voice named is keyed by that name, the label its lines carry: a
          // new name becomes its key too.
          if (display_name != label) {
            for (auto& entry : fm.speaker_map) {
              if (entry.label != label || entry.name != label) continue;
              entry.label = std::string(display_name);
              entry.name = std::string(display_name);
              entry.confidence = vault::markdown::SpeakerConfidence::High;
              entry.source = vault::markdown::AttributionSource::Manual;
              entry.slug = slug;
              renamed = true;
            }
            if (renamed) return;
          }
          for (const auto& entry : fm.speaker_map)
            if (entry.label == label) return;
          for (auto& entry : fm.speaker_map) {
            if (entry.name != label || entry.confidence != vault::markdown::SpeakerConfidence::High)
              continue;
            entry.name = std::string(display_name);
            entry.source = vault::markdown::AttributionSource::Manual;
            entry.slug = slug;
            renamed = true;
          }
          if (renamed) return;
          vault::markdown::SpeakerAttribution named;
          named.label = std::string(label);
          named.name = std::string(display_name);
          named.confidence = vault::markdown::SpeakerConfidence::High;
          named.source = vault::markdown::AttributionSource::Manual;
          named.slug = slug;
          fm.speaker_map.push_back(std::move(named));
        },
        [&](std::string_view transcript, const vault::markdown::Frontmatter&) {
          if (!renamed) return std::string(transcript);
          vault::markdown::SpeakerAttribution old_name;
          old_name.label = std::string(label);
          old_name.name = std::string(display_name);
          old_name.confidence = vault::markdown::SpeakerConfidence::High;
          return relabel_transcript_body(transcript, {old_name});
        });
    if (!recorded)
      log::warn(kTarget, "[assign-speaker] attribution not recorded: {}", recorded.error());
  }
  return relabel_speaker(db, session_id, label, display_name);
}

}  // namespace vellumio::commands::meeting
