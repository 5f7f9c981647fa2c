// Voice enrollment: diarized centroids matched against the voice profiles of people pages.
#include "stt/speakers/voice_profiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "stt/attribution_fixture.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/notes/person.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using testing::speakers_of;
using testing::text_line;
using vault::markdown::SpeakerConfidence;
using vault::markdown::TranscriptSegment;

// Unit vectors of the profile space; a centroid at a chosen cosine from them.
std::vector<float> axis(size_t i, size_t dim = 256) {
  // `i` must be below `dim`; the write is not checked.
  std::vector<float> v(dim, 0.0f);
  v[i] = 1.0f;
  return v;
}
// Cosine `a` with axis i and `b` with axis j; the rest on axis 255 so the length is 1.
std::vector<float> towards(size_t i, float a, size_t j = 254, float b = 0.0f) {
  // With a = 0.72 and b = 0.69 the remainder is sqrt(1 - 0.5184 - 0.4761), about 0.074. The max()
  // keeps a slightly negative rounding result from becoming NaN. Slot 255 is assigned last, so `i`
  // and `j` must stay below 255 or their value is lost.
  std::vector<float> v(256, 0.0f);
  v[i] = a;
  v[j] += b;
  v[255] = std::sqrt(std::max(0.0f, 1.0f - a * a - b * b));
  return v;
}

class VoiceProfiles : public ::testing::Test {
 protected:
  fs::path vault() const { return dir_.path(); }

  // Writes a page whose voice profile holds `embedding`. `dim` replaces only the stated dimension,
  // which lets a test make it disagree with the stored vector. A failed ASSERT in here returns
  // from this helper but does not stop the calling test.
  void add_person(const std::string& slug, const std::string& name,
                  const std::vector<float>& embedding, std::optional<uint64_t> dim = std::nullopt) {
    auto fm = vault::new_person_frontmatter(slug, name, {}, "2026-01-01T00:00:00+00:00");
    fm.voice =
        vault::VoiceProfile::from_embedding(embedding, "s1", 0.9, "2026-01-01T00:00:00+00:00");
    if (dim) fm.voice->embedding_dim = *dim;
    // Created here and not in the fixture's set-up, so a test that adds nobody has a vault without
    // a people folder.
    fs::create_directories(vault() / "people");
    ASSERT_TRUE(vault::write_person_page(vault() / "people" / (slug + ".md"), fm, ""));
  }

  vellumio::testing::TempDir dir_;
};

TEST_F(VoiceProfiles, ThresholdsAndConfidence) {
  struct Case {
    const char* name;
    std::vector<float> centroid;
    std::optional<SpeakerConfidence> confidence;
  };
  // The vector (4, 3, 0, ...) has length 5 without any rounding, which puts the cosine exactly on
  // the limit. A unit vector built from 0.8f and a square root could land on either side of it.
  std::vector<float> exact_08 = axis(0);
  exact_08[0] = 4.0f;  // 4 / 5 = 0.8 exactly
  exact_08[1] = 3.0f;
  // Both limits include their own value: 0.8 is already High and 0.7 already Medium. With one
  // person in the vault there is no runner-up, so the margin rule plays no part.
  const std::vector<Case> cases = {
      {"0.8 exactly is High", exact_08, SpeakerConfidence::High},
      {"0.7999 is Medium", towards(0, 0.7999f), SpeakerConfidence::Medium},
      {"0.7 is enough for a single person", towards(0, 0.7f), SpeakerConfidence::Medium},
      {"0.6999 names nobody", towards(0, 0.6999f), std::nullopt},
      {"a centroid of another length", axis(0, 128), std::nullopt},
      {"a zero centroid", std::vector<float>(256, 0.0f), std::nullopt},
  };
  add_person("ann-lee", "Ann Lee", axis(0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case because a match overwrites the speaker in these lines.
    std::vector<TranscriptSegment> t = {text_line("1", 0, 1000, "speaker_0")};
    auto r = match_voice_profiles(t, {{"speaker_0", c.centroid}}, vault());
    EXPECT_EQ(r.matched, c.confidence ? 1u : 0u);
    if (c.confidence) {
      ASSERT_EQ(r.matches.size(), 1u);
      EXPECT_EQ(r.matches.at("speaker_0"),
                (EnrollmentMatch{"Ann Lee", *c.confidence,
                                 vault::markdown::AttributionSource::Enrollment, "ann-lee"}));
      EXPECT_EQ(t[0].speaker, "Ann Lee");
    } else {
      EXPECT_TRUE(r.matches.empty());
      EXPECT_EQ(t[0].speaker, "speaker_0");
    }
  }
}

TEST_F(VoiceProfiles, AClearWinnerNamesEachSpeakerAndEachPersonOnce) {
  add_person("ann-lee", "Ann Lee", axis(0));
  add_person("bob", "Bob Stone", axis(1));
  std::vector<float> cy = axis(2);
  // Without normalising, speaker_3 would score 1.5 against this profile; the log line below
  // expects 0.750.
  cy[2] = 2.0f;  // not unit length: profiles are normalised
  add_person("cy", "Cy", cy);
  // speaker_0 has two lines and both must be renamed, yet `matched` counts speakers, so the total
  // is 2. "You" has no centroid and stays as it is.
  std::vector<TranscriptSegment> t = {
      text_line("1", 0, 1000, "speaker_0"),    text_line("2", 1000, 2000, "speaker_1"),
      text_line("3", 2000, 3000, "speaker_2"), text_line("4", 3000, 4000, "speaker_3"),
      text_line("5", 4000, 5000, "speaker_0"), text_line("6", 5000, 6000, "You")};
  // Two rules are tested apart. speaker_2 passes the 0.7 limit with 0.72, but its lead over Bob is
  // 0.03, less than the required 0.05. speaker_1 would be High by itself with 0.85, but loses Ann
  // to speaker_0 with 0.90 and is not given another name.
  const CentroidMap centroids = {
      {"speaker_0", towards(0, 0.9f)},             // Ann, High
      {"speaker_1", towards(0, 0.85f)},            // also Ann, but less close
      {"speaker_2", towards(0, 0.72f, 1, 0.69f)},  // Ann or Bob: too close to call
      {"speaker_3", towards(2, 0.75f)},            // Cy, Medium
  };
  log::CaptureSink sink;
  auto r = match_voice_profiles(t, centroids, vault());
  EXPECT_EQ(r.matched, 2u);
  EXPECT_EQ(r.matches.at("speaker_0").confidence, SpeakerConfidence::High);
  EXPECT_EQ(r.matches.at("speaker_3"),
            (EnrollmentMatch{"Cy", SpeakerConfidence::Medium,
                             vault::markdown::AttributionSource::Enrollment, "cy"}));
  EXPECT_EQ(speakers_of(t), (std::vector<std::string>{"Ann Lee", "speaker_1", "speaker_2", "Cy",
                                                      "Ann Lee", "You"}));
  EXPECT_TRUE(sink.contains(log::Level::info, "[speaker-attribution] using 3 disk voice profiles"));
  EXPECT_TRUE(
      sink.contains(log::Level::info, "Voice enrollment: 3 profiles, 4 centroids to match"));
  EXPECT_TRUE(sink.contains(log::Level::info,
                            "Voice enrollment ambiguous for 'speaker_2': best 0.720 vs runner-up "
                            "0.690 (margin 0.030 < 0.050); leaving unnamed for review"));
  EXPECT_TRUE(sink.contains(log::Level::info,
                            "Voice enrollment: 'speaker_1' also resembles 'ann-lee' (0.850), but a "
                            "closer speaker already has that name; leaving it unnamed"));
  EXPECT_TRUE(
      sink.contains(log::Level::info,
                    "Voice enrollment match: 'speaker_0' -> 'Ann Lee' (similarity 0.900, High)"));
  EXPECT_TRUE(sink.contains(
      log::Level::info, "Voice enrollment match: 'speaker_3' -> 'Cy' (similarity 0.750, Medium)"));
  EXPECT_TRUE(sink.contains(log::Level::info, "Voice enrollment: matched 2 speakers"));
}

TEST_F(VoiceProfiles, ProfilesThatCannotServeAreLeftOut) {
  // Stored and stated dimension agree here; the profile is dropped because 192 is not the current
  // 256, and that is logged.
  add_person("old", "Old Model", std::vector<float>(192, 0.1f), 192);
  add_person("short", "Short Bytes", std::vector<float>(255, 0.1f), 256);  // 1,020 bytes
  // Written first with a voice; the block below overwrites the same page with one that has none.
  add_person("none", "No Voice", axis(0));
  {
    auto fm = vault::new_person_frontmatter("none", "No Voice", {}, "2026-01-01T00:00:00+00:00");
    ASSERT_TRUE(vault::write_person_page(vault() / "people" / "none.md", fm, ""));
  }
  std::vector<TranscriptSegment> t = {text_line("1", 0, 1000, "speaker_0")};
  log::CaptureSink sink;
  // The centroid points the same way as the rejected vectors. Had the 255-value profile been
  // padded with a zero and used, it would score sqrt(255 / 256), about 0.998, and match as High,
  // so zero matches proves it was left out.
  auto r = match_voice_profiles(t, {{"speaker_0", std::vector<float>(256, 0.1f)}}, vault());
  EXPECT_EQ(r.matched, 0u);
  EXPECT_TRUE(r.matches.empty());
  EXPECT_TRUE(
      sink.contains(log::Level::info,
                    "Ignoring voice profile for 'old': 192-d embedding predates the current "
                    "256-d model; re-enrolment required"));
  EXPECT_EQ(sink.count("short"), 0u);  // skipped without a word
  EXPECT_TRUE(sink.contains(log::Level::info, "[speaker-attribution] using 0 disk voice profiles"));
  // The closing "matched" line is not written when nobody was matched.
  EXPECT_EQ(sink.count("matched"), 0u);
}

TEST_F(VoiceProfiles, NoPeopleOrNoVault) {
  // Two centroids but a single transcript line: the logged count comes from this map, not from the
  // speakers in the transcript.
  const CentroidMap centroids = {{"speaker_0", axis(0)}, {"speaker_1", axis(1)}};
  std::vector<TranscriptSegment> t = {text_line("1", 0, 1000, "speaker_0")};
  {
    log::CaptureSink sink;
    auto r = match_voice_profiles(t, centroids, vault());  // no people folder
    EXPECT_TRUE(r.matches.empty());
    EXPECT_TRUE(
        sink.contains(log::Level::info, "[speaker-attribution] using 0 disk voice profiles"));
    EXPECT_TRUE(
        sink.contains(log::Level::info, "Voice enrollment: 0 profiles, 2 centroids to match"));
    EXPECT_EQ(sink.count("matched"), 0u);
  }
  {
    // A sink of its own, so lines from the first call cannot satisfy the checks on this one.
    log::CaptureSink sink;
    // Having no vault at all is a warning, while a vault without people above is only reported at
    // info level with a count of 0.
    auto r = match_voice_profiles(t, centroids, std::nullopt);
    EXPECT_TRUE(r.matches.empty());
    EXPECT_TRUE(sink.contains(log::Level::warn,
                              "[speaker-attribution] vault_root unavailable; no profiles loaded "
                              "(SQLite fallback retired in Phase 7)"));
  }
  // Checked after both calls: neither renamed the line.
  EXPECT_EQ(t[0].speaker, "speaker_0");
}

TEST(VoiceProfileNames, FromASlug) {
  EXPECT_EQ(display_name_from_slug("jane-van-dyke"), "Jane Van Dyke");
  EXPECT_EQ(display_name_from_slug("mARY"), "Mary");
  // The first letter takes two bytes in UTF-8, so upper-casing has to work on whole characters,
  // not bytes.
  EXPECT_EQ(display_name_from_slug("élodie-x"), "Élodie X");
  // Each hyphen becomes one space, so a doubled hyphen leaves two.
  EXPECT_EQ(display_name_from_slug("a--b"), "A  B");
}

}  // namespace
}  // namespace vellumio::stt
