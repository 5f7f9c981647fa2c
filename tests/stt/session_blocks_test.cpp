/*
 * Exercises the pieces that a transcription run over a session is put together from, from probing
 * a WAV file to merging the finished segments. Cases that need no app state run mostly as tables;
 * the others build on the session service fixture with its settings, vault, database and run
 * registry. For stems, a fake local engine answers behind the router: a stem passes the loudness
 * probe, goes to that engine and comes back as segments with speaker, channel and end time filled
 * in. Progress cases run on a clock moved by hand, so throttling is checked without waiting.
 */
#include "stt/session/session_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "stt/fake_provider.h"
#include "stt/router.h"
#include "stt/session_service_fixture.h"
#include "stt/wav_fixture.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/cache/meetings_index.h"
#include "vault/vocabulary.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using testing::FakeProvider;
using testing::SessionServiceTest;
using testing::WavBytes;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// The count n is in samples over all channels together, so one second of 48 kHz stereo takes
// 96,000. The cast to unsigned keeps the bit pattern of a negative value.
std::string repeat_i16(int16_t v, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) testing::put16(s, uint16_t(v));
  return s;
}

// The bits are copied with memcpy, since reading the float through a cast pointer would break the
// aliasing rules. As an integer, the value can go through the ordinary 32-bit writer.
std::string float_samples(float v, size_t n) {
  std::string s;
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  for (size_t i = 0; i < n; ++i) testing::put32(s, bits);
  return s;
}

// ---- WAV probes --------------------------------------------------------------------------------

TEST(WavProbes, LoudestWindowAndDuration) {
  TempDir tmp;
  struct Case {
    const char* name;
    WavBytes wav;
    float rms;
    std::optional<double> seconds;
  };
  // Stereo 48 kHz, 1.5 s: one full window of 96,000 samples at 0.25, then half a window at 0.5,
  // which counts over its own length.
  WavBytes stereo{.channels = 2,
                  .sample_rate = 48000,
                  .data = repeat_i16(8192, 96000) + repeat_i16(16384, 48000)};
  // The order is turned round here: the full window is at 0.5 and the half window at 0.125, so a
  // probe that kept only the last window would give the wrong answer.
  WavBytes louder_first{.channels = 2,
                        .sample_rate = 48000,
                        .data = repeat_i16(16384, 96000) + repeat_i16(4096, 48000)};
  // A signed 16-bit sample is divided by 32,768, so 16384 reads as 0.5. An 8-bit byte is first
  // shifted by its midpoint: 192 gives (192 - 128) / 128 = 0.5. Rows that set no rate or channel
  // count use the fixture's defaults, which the expected lengths show to be 16,000 frames a second
  // in mono. A file with no samples is no error; its loudness and length are both zero.
  const std::vector<Case> cases = {
      {"stereo 1.5 s, quieter full window", stereo, 0.5f, 1.5},
      {"stereo 1.5 s, louder full window", louder_first, 0.5f, 1.5},
      {"16-bit 16384 is 0.5", {.data = repeat_i16(16384, 4)}, 0.5f, 4.0 / 16000},
      {"8-bit stored unsigned", {.bits = 8, .data = std::string(8, char(192))}, 0.5f, 8.0 / 16000},
      {"32-bit float as is",
       {.format_tag = 3, .bits = 32, .data = float_samples(0.1f, 10)},
       0.1f,
       10.0 / 16000},
      {"no samples", {}, 0.0f, 0.0},
  };
  for (const auto& c : cases) {
    const auto path = tmp / (std::string(c.name) + ".wav");
    testing::write_wav(path, c.wav);
    auto rms = max_windowed_rms(path);
    // ASSERT stops the test before an empty result is dereferenced; the value checks use EXPECT,
    // so one wrong number does not hide the others.
    ASSERT_TRUE(rms) << c.name << ": " << rms.error().message();
    EXPECT_NEAR(*rms, c.rms, 1e-6) << c.name;
    auto secs = wav_duration_secs(path);
    ASSERT_TRUE(secs) << c.name;
    EXPECT_DOUBLE_EQ(*secs, *c.seconds) << c.name;
  }
}

TEST(WavProbes, BadSpecsAndFiles) {
  TempDir tmp;
  // The block align is set to 2 by hand, so the header has a nonzero block size although it claims
  // no channels. Both probes must turn the file down, the loudness probe with a message that names
  // the path.
  const auto no_channels = tmp / "no-channels.wav";
  testing::write_wav(no_channels, {.channels = 0, .block_align = 2, .data = repeat_i16(1, 4)});
  auto rms = max_windowed_rms(no_channels);
  ASSERT_FALSE(rms);
  EXPECT_EQ(rms.error().message(), "invalid WAV spec for " + no_channels.string());
  EXPECT_FALSE(wav_duration_secs(no_channels));

  // A length is frames divided by rate, so a rate of zero has to end in an error rather than in an
  // infinite length.
  const auto zero_hz = tmp / "zero-hz.wav";
  testing::write_wav(zero_hz, {.sample_rate = 0, .data = repeat_i16(1, 4)});
  EXPECT_FALSE(wav_duration_secs(zero_hz));
  EXPECT_FALSE(max_windowed_rms(zero_hz));

  EXPECT_FALSE(wav_duration_secs(tmp / "missing.wav"));
  EXPECT_FALSE(max_windowed_rms(tmp / "missing.wav"));

  // Fewer samples than announced: the read error ends the probe.
  const auto short_file = tmp / "short.wav";
  // Four 16-bit samples make 8 bytes, while the header promises 100. The loudness of the part that
  // could be read is not returned.
  testing::write_wav(short_file, {.data = repeat_i16(1, 4), .announced_data = 100});
  EXPECT_FALSE(max_windowed_rms(short_file));
}

// ---- Progress ----------------------------------------------------------------------------------

TEST(StemProgress, SharesOneScale) {
  using P = std::pair<uint32_t, uint32_t>;
  // The first argument is the stem's index, and each of the two stems takes half of the scale:
  // (index * total + done) / 2, rounded down. Stem 1 at 3 of 10 gives 13 / 2 = 6; stem 0 ends at 5
  // and stem 1 at 10. A total of zero is reported as 0 of 1, so the reported total can still be
  // divided by.
  EXPECT_EQ(stem_progress(1, 3, 10), P(6, 10));
  EXPECT_EQ(stem_progress(0, 0, 0), P(0, 1));
  EXPECT_EQ(stem_progress(0, 10, 10), P(5, 10));
  EXPECT_EQ(stem_progress(1, 10, 10), P(10, 10));
}

// Looks at progress from both sides: the registry, which holds the latest counts, and the event
// sink, which shows what was sent out. The two differ while a report is throttled.
class ProgressTest : public SessionServiceTest {
 protected:
  size_t state_events() const {
    size_t n = 0;
    for (const auto& e : events->events()) n += e.name == managers::kProcessingStateEvent;
    return n;
  }
  // Call this once a report has reached the run: neither the registry's answer nor the optional
  // counts are checked before use. A run without a transcribing stage gives 0 of 0.
  std::pair<uint32_t, uint32_t> units(const std::string& id) const {
    auto st = registry->get(id);
    for (const auto& s : st->stages)
      if (s.id == "transcribing") return {*s.done_units, *s.total_units};
    return {0, 0};
  }
};

TEST_F(ProgressTest, ThrottledUnlessDoneReachesTotal) {
  registry->begin("s1", {{"transcribing", true}});
  // Starting a run may send state events of its own, so later counts are compared with this base
  // rather than with zero.
  const auto base = state_events();
  // Stem index 1 puts reports in the upper half: 3 of 10 becomes 13 / 2 = 6 and 5 of 10 becomes 15
  // / 2 = 7. The first report goes out at once, as no earlier one holds it back.
  auto stem = stem_progress_sink(app, "s1", 1);
  (*stem)(3, 10);
  EXPECT_EQ(units("s1"), std::make_pair(6u, 10u));
  EXPECT_EQ(state_events(), base + 1);

  clock.advance(std::chrono::milliseconds(100));
  (*stem)(5, 10);  // within 250 ms: recorded, not emitted
  EXPECT_EQ(units("s1"), std::make_pair(7u, 10u));
  EXPECT_EQ(state_events(), base + 1);
  (*stem)(10, 10);  // the final report always goes out
  EXPECT_EQ(state_events(), base + 2);

  // Exactly 250 ms after the last event is already enough for the next one to go out.
  clock.advance(std::chrono::milliseconds(250));
  // The whole-session sink passes its counts on unscaled. Here 4 of 10 also replaces the 10 of 10
  // recorded before, so the registry does not insist that progress only rises.
  auto session = session_progress_sink(app, "s1");
  (*session)(4, 10);
  EXPECT_EQ(units("s1"), std::make_pair(4u, 10u));
  EXPECT_EQ(state_events(), base + 3);
}

TEST_F(ProgressTest, NoRunOrStageSendsNothing) {
  registry->begin("s2", {{"summary", true}});
  // Events of every kind are counted here, not only state events: a report for an unknown id, or
  // for a run with no transcribing stage, must be silent altogether.
  const auto base = events->events().size();
  report_transcription_progress(app, "unknown", 1, 2);
  report_transcription_progress(app, "s2", 1, 2);
  EXPECT_EQ(events->events().size(), base);
}

// ---- Override ----------------------------------------------------------------------------------

TEST(ResolveSttOverride, Table) {
  // An empty expected value means that no override applies. Provider and model are compared as a
  // pair, because an override needs both.
  struct Case {
    std::optional<std::string> metadata;
    std::string stored_provider;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  using P = std::pair<std::string, std::string>;
  // Names taken from the metadata are trimmed. A missing or blank provider falls back to the
  // stored one, which is used as it stands, so " deepgram " keeps its spaces. The model has no
  // fallback: if it is blank or not a string, there is no override. An empty stored provider
  // leaves nothing to fall back on, and metadata that does not parse or has another shape counts
  // as no override, not as an error.
  const std::vector<Case> cases = {
      {R"({"stt_override":{"provider":" groq ","model":" whisper-large "}})", "deepgram",
       P("groq", "whisper-large")},
      {R"({"stt_override":{"model":"nova-3"}})", "deepgram", P("deepgram", "nova-3")},
      {R"({"stt_override":{"provider":"  ","model":"nova-3"}})", " deepgram ",
       P(" deepgram ", "nova-3")},
      {R"({"stt_override":{"provider":"groq","model":"  "}})", "deepgram", std::nullopt},
      {R"({"stt_override":{"model":"nova-3"}})", "", std::nullopt},
      {R"({"stt_override":{"provider":"groq","model":7}})", "deepgram", std::nullopt},
      {R"({"stt_override":"groq"})", "deepgram", std::nullopt},
      {R"(["stt_override"])", "deepgram", std::nullopt},
      {"not json", "deepgram", std::nullopt},
      {std::nullopt, "deepgram", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = resolve_stt_override(c.metadata, c.stored_provider);
    std::optional<P> got;
    if (r) got = P(r->provider, r->model);
    EXPECT_EQ(got, c.expected) << c.metadata.value_or("<none>");
  }
}

// ---- Bias terms --------------------------------------------------------------------------------

class BiasTermsTest : public SessionServiceTest {
 protected:
  void meeting_file(const std::string& text) { write_file(folder("M/m1") / "index.md", text); }
  // Writes the index of recent meetings to the cache. Each meeting has one named and one unnamed
  // attendee, so a missing name must be skipped rather than turned into an empty term.
  void recent_meetings(size_t count) {
    vault::cache::MeetingsIndex index;
    index.rebuilt_at = "2026-01-01T00:00:00+00:00";
    index.vault_root = root() / "vault";
    for (size_t i = 0; i < count; ++i) {
      vault::cache::MeetingSummary m;
      m.id = "m" + std::to_string(i);
      m.path = root() / "vault/folders" / m.id;
      m.attendee_names = {"Recent " + std::to_string(i), std::nullopt};
      index.meetings.push_back(std::move(m));
    }
    // A failed ASSERT here leaves only this helper, not the calling test, which carries on with
    // its own checks.
    ASSERT_TRUE(vault::cache::write_meetings_index(root() / "cache", index));
  }
};

TEST_F(BiasTermsTest, AttendeesThenVocabularyThenRecentNames) {
  add_session("s1", "M/m1");
  // The attendee without a name gives no term; the e-mail address is not used in its place.
  meeting_file(
      "---\ntitle: M\ntype: meeting\ndate: 2026-01-01\nduration: 0\nmodified_at: x\n"
      "attendees:\n- email: ann@example.com\n  name: Ann Lee\n- email: bo@example.com\n"
      "- email: cy@example.com\n  name: Recent 3\n---\n\nNotes\n");
  // "ann lee" differs from the attendee only in case and is dropped as a duplicate; the spelling
  // that comes first wins.
  ASSERT_TRUE(vault::save_vocabulary(root() / "vault", {"Kubernetes", "ann lee"}));
  // Eleven meetings with one usable name each, of which the first ten count: "Recent 10" must not
  // turn up.
  recent_meetings(11);

  // The two terms after Kubernetes are in neither the meeting file nor the saved vocabulary: they
  // are built in. Recent 3 already has its place among the attendees, so the loop leaves it out.
  std::vector<std::string> expected = {"Ann Lee", "Recent 3", "Kubernetes", "Vellumeo", "Vellumio"};
  for (int i = 0; i < 10; ++i)
    if (i != 3) expected.push_back("Recent " + std::to_string(i));
  EXPECT_EQ(collect_bias_terms(service, "s1"), expected);

  // Asked for on its own, the list of recent names takes no account of the attendees, so Recent 3
  // is back in its place.
  std::vector<std::string> recent;
  for (int i = 0; i < 10; ++i) recent.push_back("Recent " + std::to_string(i));
  EXPECT_EQ(recent_attendee_names(service), recent);
}

TEST_F(BiasTermsTest, UnreadableSourcesAddNothing) {
  add_session("s1", "M/m1");
  // Each source fails by itself: a meeting file without frontmatter and a broken index add no
  // terms, while the vocabulary still comes through.
  meeting_file("no frontmatter here\n");
  ASSERT_TRUE(vault::save_vocabulary(root() / "vault", {"Kubernetes"}));
  write_file(root() / "cache/meetings-index.json", "{not json");
  EXPECT_EQ(collect_bias_terms(service, "s1"),
            (std::vector<std::string>{"Kubernetes", "Vellumeo", "Vellumio"}));
  EXPECT_TRUE(recent_attendee_names(service).empty());
  // A session without a folder, or unknown, reads no meeting file.
  add_session("s2", std::nullopt);
  EXPECT_EQ(collect_bias_terms(service, "s2").front(), "Kubernetes");
  EXPECT_EQ(collect_bias_terms(service, "nope").front(), "Kubernetes");
}

// ---- Request and stems -------------------------------------------------------------------------

class StemTest : public SessionServiceTest {
 protected:
  // The fake engine reads the fails flag at each call, so a test can switch it to failing halfway.
  // Its answer has one segment without a speaker and one with its own speaker but an end time of
  // 0, to show which gaps get filled. The cloud registry is empty, which leaves this engine as the
  // only one to route to. The edits to the session are made on this copy after the row was added,
  // not in the database.
  void SetUp() override {
    SessionServiceTest::SetUp();
    local = std::make_shared<FakeProvider>(
        std::string(kLocalProviderId), true,
        [this](const TranscriptionRequest&, size_t) -> Result<SttTranscript> {
          if (fails) return fail("engine crashed");
          SttTranscript t;
          t.provider = "local_batch";
          t.segments.push_back(testing::segment("hello", 0, 1000));
          t.segments.push_back(testing::segment("tail", 2000, 0));
          t.segments.back().speaker = "SPEAKER_2";
          return t;
        });
    service.router = std::make_shared<SttRouter>(local, SttRouter::CloudRegistry{});
    session = add_session("s1", "M/m1");
    session.provider_policy = db::ProviderPolicy::kLocalOnly;
    session.stt_provider = "pending";
    session.metadata = R"({"stt_override":{"model":"tiny"}})";
  }

  std::shared_ptr<FakeProvider> local;
  bool fails = false;
  db::MeetingSession session;
};

TEST_F(StemTest, SessionRequestFields) {
  settings.selected_language = "zh-Hant";
  settings.diarization_enabled = true;
  settings.diarization_provider = "cloud";
  settings.meeting_stt_provider_id = "deepgram_live";
  session.duration_seconds = 61.5;
  // "pending" is a placeholder rather than a provider, so it is not passed on as preferred. The
  // override names no provider and still takes the stored value as it is. The language is cut to
  // its base code, zh-Hant to zh, and with no vocabulary or meeting file only the two built-in
  // terms are left.
  auto r = build_session_request(service, session, "/a.wav");
  EXPECT_EQ(r.audio_path, "/a.wav");
  EXPECT_EQ(r.session_id, "s1");
  EXPECT_EQ(r.provider_policy, db::ProviderPolicy::kLocalOnly);
  EXPECT_FALSE(r.preferred_provider);  // "pending"
  ASSERT_TRUE(r.stt_override);
  EXPECT_EQ(r.stt_override->provider, "pending");
  EXPECT_EQ(r.language, "zh");
  EXPECT_EQ(r.bias_terms, (std::vector<std::string>{"Vellumeo", "Vellumio"}));
  EXPECT_EQ(r.duration_seconds, 61.5);
  EXPECT_TRUE(r.diarize);
  EXPECT_TRUE(r.progress);

  // Diarization is still switched on in the settings, yet with these providers the request no
  // longer asks for it. The session's provider, now a real name, is passed on as preferred.
  settings.meeting_stt_provider_id = "openai_stt";
  session.stt_provider = "groq";
  r = build_session_request(service, session, "/a.wav");
  EXPECT_FALSE(r.diarize);
  EXPECT_EQ(r.preferred_provider, "groq");
}

TEST_F(StemTest, NearSilentStemSendsNothing) {
  const auto stem = tmp / "quiet.wav";
  // The loudness, 150 / 32768, is under the limit of 0.005. Such a stem succeeds with no segments
  // instead of failing, and the engine is not called.
  testing::write_wav(stem, {.data = repeat_i16(150, 16000)});  // RMS ≈ 0.0046
  StemContext ctx{&service, &session, "en", std::nullopt, 61'500};
  log::CaptureSink logs;
  auto r = transcribe_stem(ctx, stem, 1, "SPEAKER_1", false, 1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(local->calls(), 0u);
  EXPECT_TRUE(logs.contains(log::Level::info, "[batch-prep] skipping near-silent stem " +
                                                  stem.string() +
                                                  " (max windowed RMS 0.00458 < 0.00500)"));
}

TEST_F(StemTest, StemSegmentsAndFailures) {
  const auto stem = tmp / "loud.wav";
  // 3000 / 32768 is about 0.09, well over the silence limit, so this stem reaches the engine.
  testing::write_wav(stem, {.data = repeat_i16(3000, 16000)});
  // The context holds plain pointers, so the service and session must outlive it. Bias terms given
  // here are sent as they are, without the built-in ones.
  StemContext ctx{&service, &session, "de", std::vector<std::string>{"Acme"}, 61'500};
  auto r = transcribe_stem(ctx, stem, 1, "SPEAKER_1", true, 1);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  // The label passed in fills only the segment that has no speaker; the engine's own SPEAKER_2
  // stays. The second segment came with an end of 0 and gets the context's 61,500 ms instead.
  EXPECT_EQ((*r)[0].speaker, "SPEAKER_1");
  EXPECT_EQ((*r)[1].speaker, "SPEAKER_2");
  EXPECT_EQ((*r)[0].channel, 1);
  EXPECT_EQ((*r)[1].end_time_ms, 61'500);
  const auto req = local->requests().at(0);
  EXPECT_EQ(req.audio_path, stem);
  EXPECT_EQ(req.language, "de");
  EXPECT_EQ(req.bias_terms, std::vector<std::string>{"Acme"});
  EXPECT_TRUE(req.diarize);

  // A file that cannot be probed is still sent.
  log::CaptureSink logs;
  auto unprobed = transcribe_stem(ctx, tmp / "missing.wav", 0, "You", false, 0);
  EXPECT_TRUE(unprobed);
  EXPECT_TRUE(logs.contains(log::Level::debug, "[batch-prep] RMS probe failed for"));

  // The error gives the file name without its folder and puts the engine's own message last.
  fails = true;
  auto failed = transcribe_stem(ctx, stem, 0, "You", false, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Transcription of " + stem.filename().string() + " failed: engine crashed");
}

// ---- Segments ----------------------------------------------------------------------------------

TEST(BuildTranscriptSegment, FieldsIdAndEndFallback) {
  FakeClock clock;  // wall clock at 1,700,000,000 s
  SttSegment seg = testing::segment("hi", 1200, 0);
  seg.speaker = "Ann";
  seg.confidence = 0.9;
  seg.channel = 1;
  seg.words = std::vector<vault::markdown::WordTiming>{{"hi", 1200, 1500}};
  seg.is_final = false;
  // An end of 0 counts as unknown, so the length passed in takes its place. The creation time and
  // the middle part of the id both come from the clock.
  auto a = build_transcript_segment("s1", seg, 61'500, clock);
  EXPECT_EQ(a.end_time_ms, 61'500);
  EXPECT_EQ(a.start_time_ms, 1200);
  EXPECT_EQ(a.session_id, "s1");
  EXPECT_EQ(a.speaker, "Ann");
  EXPECT_EQ(a.channel, 1);
  EXPECT_EQ(a.confidence, 0.9);
  EXPECT_FALSE(a.is_final);
  EXPECT_EQ(a.words, seg.words);
  EXPECT_EQ(a.created_at, "2023-11-14T22:13:20.000Z");
  const std::string prefix = "segment-s1-1700000000000-";
  ASSERT_TRUE(a.id.starts_with(prefix)) << a.id;
  // The last part of the id is a running number. Other tests in the same process may have moved it
  // on, so it is read here and only the next value is predicted.
  const auto n = std::stoull(a.id.substr(prefix.size()));

  // The number runs on across sessions, which keeps ids apart even when the clock shows the same
  // millisecond.
  auto b = build_transcript_segment("s2", testing::segment("x", 0, 0), 0, clock);
  EXPECT_EQ(b.end_time_ms, 0);  // no fallback
  EXPECT_EQ(b.id, "segment-s2-1700000000000-" + std::to_string(n + 1));
  auto c = build_transcript_segment("s2", testing::segment("x", 0, 700), 61'500, clock);
  EXPECT_EQ(c.end_time_ms, 700);
}

// Builds a segment whose id equals its text, so a merged result shows whose id it kept. The id has
// to be set before the text is moved from. The default speaker is the same each time, so
// neighbours can merge unless a case says otherwise.
vault::markdown::TranscriptSegment seg(std::string text, int64_t start, int64_t end,
                                       std::optional<std::string> speaker = "S",
                                       std::optional<int64_t> channel = std::nullopt,
                                       bool with_words = false) {
  vault::markdown::TranscriptSegment s;
  s.id = text;
  s.text = std::move(text);
  s.start_time_ms = start;
  s.end_time_ms = end;
  s.speaker = std::move(speaker);
  s.channel = channel;
  if (with_words) s.words = std::vector<vault::markdown::WordTiming>{{s.text, uint64_t(start), 0}};
  return s;
}

TEST(MergeAdjacentSegments, Table) {
  struct Case {
    const char* name;
    std::vector<vault::markdown::TranscriptSegment> in;
    std::vector<std::string> texts;  // "<text>@<start>-<end>"
  };
  // A merge needs the same speaker and channel, a small gap, and at most 45,000 ms from the first
  // start to the last end. Two segments without speakers count as matching; one with and one
  // without do not. After sorting by start, the largest end is kept: early ends at 9000, so late,
  // ending at 4000, does not shorten it. Added text is trimmed and joined by one space, which is
  // not doubled after "a ".
  const std::vector<Case> cases = {
      {"gap of 2.5 s merges", {seg("a", 0, 10'000), seg("b", 12'500, 20'000)}, {"a b@0-20000"}},
      {"gap of 3.001 s stays apart",
       {seg("a", 0, 10'000), seg("b", 13'001, 20'000)},
       {"a@0-10000", "b@13001-20000"}},
      {"span over 45 s stays apart",
       {seg("a", 0, 40'000), seg("b", 41'000, 45'001)},
       {"a@0-40000", "b@41000-45001"}},
      {"span of exactly 45 s merges",
       {seg("a", 0, 40'000), seg("b", 41'000, 45'000)},
       {"a b@0-45000"}},
      {"other speaker",
       {seg("a", 0, 1000), seg("b", 1000, 2000, "T")},
       {"a@0-1000", "b@1000-2000"}},
      {"speaker on one side only",
       {seg("a", 0, 1000), seg("b", 1000, 2000, std::nullopt)},
       {"a@0-1000", "b@1000-2000"}},
      {"both speakerless",
       {seg("a", 0, 1000, std::nullopt), seg("b", 1000, 2000, std::nullopt)},
       {"a b@0-2000"}},
      {"other channel",
       {seg("a", 0, 1000, "S", 0), seg("b", 1000, 2000, "S", 1)},
       {"a@0-1000", "b@1000-2000"}},
      {"sorted first, contained end kept",
       {seg("late", 3000, 4000), seg("early", 0, 9000), seg("x", 500, 600)},
       {"early x late@0-9000"}},
      {"blank text adds nothing, trailing space kept",
       {seg("a ", 0, 1000), seg("  ", 1000, 2000), seg(" b ", 2000, 3000)},
       {"a b@0-3000"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : merge_adjacent_segments(c.in))
      got.push_back(s.text + "@" + std::to_string(s.start_time_ms) + "-" +
                    std::to_string(s.end_time_ms));
    EXPECT_EQ(got, c.texts) << c.name;
  }
}

TEST(MergeAdjacentSegments, KeepsFirstIdentityAndCombinesWordsAndFinality) {
  // The first segment gives the id and confidence, but finality and words depend on all parts: one
  // part that is not final makes the whole not final, and the word lists are combined.
  auto a = seg("a", 0, 1000, "S", std::nullopt, true);
  a.confidence = 0.4;
  auto b = seg("b", 1000, 2000, "S", std::nullopt, true);
  b.is_final = false;
  auto merged = merge_adjacent_segments({a, b});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].id, "a");
  EXPECT_EQ(merged[0].confidence, 0.4);
  EXPECT_FALSE(merged[0].is_final);
  ASSERT_TRUE(merged[0].words);
  EXPECT_EQ(merged[0].words->size(), 2u);

  auto c = seg("c", 2000, 3000);  // no words: the merged segment has none
  merged = merge_adjacent_segments({a, b, c});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_FALSE(merged[0].words);
  EXPECT_EQ(merge_adjacent_segments({c}).size(), 1u);
}

TEST(GenericSpeakerLabel, Table) {
  // A generic label is the prefix in all capitals or all small letters, then at least one digit
  // and nothing else; leading zeros are fine. Only ASCII digits count, so the Arabic-Indic digit
  // in the second list is refused, as is mixed case.
  for (const char* l : {"SPEAKER_0", "speaker_12", "SPEAKER_007"})
    EXPECT_TRUE(is_generic_speaker_label(l)) << l;
  for (const char* l : {"SPEAKER_", "speaker_", "Speaker_1", "SPEAKER_1a", "SPEAKER_ 1", "SPEAKER1",
                        "Ann", "", "SPEAKER_١"})
    EXPECT_FALSE(is_generic_speaker_label(l)) << l;
}

// The correction joins two spoken words into one term and keeps the comma behind them. The
// vocabulary is read at call time: it is saved between the first two calls, and only the second
// changes the text.
TEST_F(BiasTermsTest, VocabularyCorrectsSegmentTexts) {
  std::vector<vault::markdown::TranscriptSegment> segs = {
      seg("I asked chat GPT, and it answered.", 0, 1)};
  apply_vocabulary_corrections(service, segs);  // no vocabulary: untouched
  EXPECT_EQ(segs[0].text, "I asked chat GPT, and it answered.");
  ASSERT_TRUE(vault::save_vocabulary(root() / "vault", {"ChatGPT"}));
  settings.word_correction_threshold = 0.18;
  apply_vocabulary_corrections(service, segs);
  EXPECT_EQ(segs[0].text, "I asked ChatGPT, and it answered.");
  settings.word_correction_threshold = 0.0;  // nothing scores below 0
  segs = {seg("chat GPT", 0, 1)};
  apply_vocabulary_corrections(service, segs);
  EXPECT_EQ(segs[0].text, "chat GPT");
}

}  // namespace
}  // namespace vellumio::stt
