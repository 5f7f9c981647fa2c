/*
 * Names diarized speakers by comparing their voice centroids with the voice profiles stored on the
 * vault's person pages. match_voice_profiles loads and normalises the profiles, picks at most one
 * candidate person per label, settles labels that want the same person in favour of the closest,
 * and only then renames transcript lines. Labels that stay unmatched keep their text in the
 * transcript. Centroid labels must still be the ones on the lines, because the renaming looks
 * lines up by label.
 */
#include "stt/speakers/voice_profiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "mcp_core/people.h"
#include "stt/diarization/clustering.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/notes/person.h"

namespace vellumio::stt {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::stt::speaker_attribution"};

// A diarized label with the one profile it clearly resembles; it becomes a match only if no closer
// label claims the same slug.
struct Candidate {
  std::string label;
  std::string slug;
  float similarity = 0;
  vault::markdown::SpeakerConfidence confidence = vault::markdown::SpeakerConfidence::Medium;
};

float l2_norm(const std::vector<float>& v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  return std::sqrt(sum);
}

// 0 for vectors of different lengths, empty ones, or one of (almost) no length.
float voice_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0f;
  if (l2_norm(a) < kVoiceNormFloor || l2_norm(b) < kVoiceNormFloor) return 0.0f;
  return cosine_similarity(a, b);
}

std::string_view confidence_word(vault::markdown::SpeakerConfidence c) {
  return c == vault::markdown::SpeakerConfidence::High ? "High" : "Medium";
}

}  // namespace

std::string display_name_from_slug(std::string_view slug) {
  std::string out;
  size_t begin = 0;
  for (;;) {
    const size_t dash = slug.find('-', begin);
    const std::string_view part =
        slug.substr(begin, dash == std::string_view::npos ? std::string_view::npos : dash - begin);
    if (begin > 0) out += ' ';
    if (!part.empty()) {
      // Only the first character is upper-cased and it may take several bytes, so decode_next
      // finds where it ends. "anna-MARIA" becomes "Anna Maria"; an empty part adds only its space,
      // so "a--b" becomes "A  B" with two spaces.
      size_t i = 0;
      text::decode_next(part, i);
      out += text::to_upper_full(part.substr(0, i));
      out += text::to_lower_full(part.substr(i));
    }
    if (dash == std::string_view::npos) break;
    begin = dash + 1;
  }
  return out;
}

VoiceProfileMatches match_voice_profiles(
    std::vector<vault::markdown::TranscriptSegment>& transcript, const CentroidMap& centroids,
    const std::optional<std::filesystem::path>& vault_root) {
  // slug -> embedding and slug -> display name; a later page with the same slug replaces an
  // earlier one.
  std::map<std::string, std::vector<float>> profiles;
  std::map<std::string, std::string> names;
  if (!vault_root) {
    log::warn(kTarget,
              "[speaker-attribution] vault_root unavailable; no profiles loaded (SQLite fallback "
              "retired in Phase 7)");
  } else if (auto people = mcp_core::person::load_all_from_disk(*vault_root)) {
    for (const auto& person : *people) {
      if (!person.voice) continue;
      if (person.voice->embedding_dim != vault::kVoiceEmbeddingDim) {
        log::info(kTarget,
                  "Ignoring voice profile for '{}': {}-d embedding predates the current {}-d "
                  "model; re-enrolment required",
                  person.slug, person.voice->embedding_dim, vault::kVoiceEmbeddingDim);
        continue;
      }
      auto embedding = vault::decode_voice_embedding(*person.voice);
      if (!embedding) continue;  // a damaged profile is left out without a word
      profiles[person.slug] = std::move(*embedding);
      names[person.slug] = person.name;
    }
  }
  // Also reached without a vault root or after a failed load. The profile map is then empty, no
  // label finds a best slug, and the function returns no matches with the transcript unchanged.
  log::info(kTarget, "[speaker-attribution] using {} disk voice profiles", profiles.size());
  log::info(kTarget, "Voice enrollment: {} profiles, {} centroids to match", profiles.size(),
            centroids.size());

  // One profile per slug, so its mean is the profile itself; unit length where it has one.
  for (auto& [slug, v] : profiles) {
    const float n = l2_norm(v);
    // A vector of almost no length is left as it is, since dividing by its norm could blow it up;
    // voice_similarity later scores it 0.
    if (n > kVoiceNormFloor)
      for (float& x : v) x /= n;
  }

  std::vector<Candidate> candidates;
  for (const auto& [label, centroid] : centroids) {
    // Starting at minus infinity lets the first profile become the best whatever its score. Scores
    // of 0.5, 0.8 and 0.7 in slug order end with best 0.8 and runner-up 0.7, a margin of 0.1.
    float best = -std::numeric_limits<float>::infinity();
    float runner_up = -std::numeric_limits<float>::infinity();
    const std::string* best_slug = nullptr;
    for (const auto& [slug, profile] : profiles) {
      const float sim = voice_similarity(centroid, profile);
      if (sim > best) {
        runner_up = best;
        best = sim;
        best_slug = &slug;
      } else if (sim > runner_up) {
        runner_up = sim;
      }
    }
    if (!best_slug || !(best >= kVoiceMatchThreshold)) continue;
    // With a single profile the runner-up is still minus infinity, so there is no rival to be
    // confused with and the threshold alone decides.
    if (std::isfinite(runner_up) && best - runner_up < kVoiceAmbiguityMargin) {
      log::info(kTarget,
                "Voice enrollment ambiguous for '{}': best {:.3f} vs runner-up {:.3f} (margin "
                "{:.3f} < {:.3f}); leaving unnamed for review",
                label, best, runner_up, best - runner_up, kVoiceAmbiguityMargin);
      continue;
    }
    candidates.push_back(Candidate{label, *best_slug, best,
                                   best >= kVoiceHighConfidence
                                       ? vault::markdown::SpeakerConfidence::High
                                       : vault::markdown::SpeakerConfidence::Medium});
  }
  // Highest similarity first, because the loop below gives each slug to the first candidate that
  // asks for it. The stable sort keeps equal scores in the order the centroids were visited.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const Candidate& a, const Candidate& b) { return a.similarity > b.similarity; });

  VoiceProfileMatches result;
  std::set<std::string> taken;
  std::map<std::string, std::string> renames;
  for (const auto& c : candidates) {
    // A label that loses its slug gets no second choice: if two labels resemble one person at 0.9
    // and 0.8, the second stays unnamed even if another profile also passed the threshold.
    if (!taken.insert(c.slug).second) {
      log::info(kTarget,
                "Voice enrollment: '{}' also resembles '{}' ({:.3f}), but a closer speaker "
                "already has that name; leaving it unnamed",
                c.label, c.slug, c.similarity);
      continue;
    }
    auto name = names.find(c.slug);
    const std::string display = name != names.end() ? name->second : display_name_from_slug(c.slug);
    log::info(kTarget, "Voice enrollment match: '{}' -> '{}' (similarity {:.3f}, {})", c.label,
              display, c.similarity, confidence_word(c.confidence));
    result.matches[c.label] = EnrollmentMatch{
        display, c.confidence, vault::markdown::AttributionSource::Enrollment, c.slug};
    renames[c.label] = display;
  }
  if (!renames.empty()) {
    // Renaming waits until all matches are known and looks each line up once, so a display name
    // that happens to equal another diarized label is not renamed again.
    for (auto& seg : transcript) {
      if (!seg.speaker) continue;
      auto it = renames.find(*seg.speaker);
      if (it != renames.end()) seg.speaker = it->second;
    }
    log::info(kTarget, "Voice enrollment: matched {} speakers", renames.size());
  }
  // Counts labels, not lines: a matched label is included even when no transcript line carries it.
  result.matched = renames.size();
  return result;
}

}  // namespace vellumio::stt
