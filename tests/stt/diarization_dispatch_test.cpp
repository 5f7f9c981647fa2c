/*
 * Checks how transcript lines get their speaker names once a meeting is recorded. The dispatcher
 * reads the settings to skip diarization, run it locally or keep the cloud provider's labels;
 * calendar and microphone rules may then rename lines in place. Results show in the changed lines,
 * the returned metadata patch, the status events and the log. The fixture points the data and
 * program folders into a temporary one, so the model files a test writes before the call decide
 * which path runs. Events and log lines pile up over the calls of one test.
 */
#include "stt/diarization/diarization_dispatch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "auth/account.h"
#include "platform/resource_dir.h"
#include "portable/portable.h"
#include "stt/attribution_fixture.h"
#include "stt/session_service_fixture.h"
#include "support/diarization_models.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using testing::speakers_of;
using testing::text_line;
using vault::markdown::TranscriptSegment;

// Doubled braces are literal braces to fmt. The attendees go in as raw JSON, so the caller must
// pass a complete array.
std::string calendar_metadata(std::string_view attendees_json) {
  return fmt::format(
      R"({{"calendar_event":{{"id":"e1","source":"google","provider_event_id":"p1",)"
      R"("integration_email":null,"starts_at_ms":0,"ends_at_ms":1,"title":"Sync",)"
      R"("conferencing_url":null,"attendees":{},"organizer_email":null,"is_all_day":false}}}})",
      attendees_json);
}

// An account that reports one signed-in user.
class SignedIn : public auth::Account {
 public:
  explicit SignedIn(std::optional<std::string> email) : email_(std::move(email)) {}
  Result<std::string> access_token() override { return std::string("t"); }
  Result<std::string> get_valid_access_token() override { return std::string("t"); }
  std::optional<auth::UserInfo> current_user() override {
    auth::UserInfo u;
    u.id = "u1";
    u.email = email_;
    return u;
  }
  std::string get_or_create_device_id() override { return "device"; }

 private:
  std::optional<std::string> email_;
};

class Dispatch : public testing::SessionServiceTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the lines after it use its temporary folder and settings.
    SessionServiceTest::SetUp();
    portable::set_portable_data_dir(tmp.path() / "appdata");
    platform::set_resource_dir(tmp.path() / "program");
    fs::create_directories(tmp.path() / "appdata");
    fs::create_directories(tmp.path() / "appdata/models");
    settings.user_name = "Ana";
    settings.diarization_enabled = true;
    settings.diarization_provider = "local";
  }
  void TearDown() override {
    // Both folders are set through free functions, outside the fixture, so they would still apply
    // to the next test if they were not cleared.
    portable::set_portable_data_dir(std::nullopt);
    platform::set_resource_dir(std::nullopt);
  }
  fs::path models() const { return tmp.path() / "appdata/models"; }
  // Lies under the program folder, not with the other models, and SetUp does not create its
  // directory. Tests therefore start without this model, and one that wants it must make the
  // parent directory first.
  fs::path masked_model() const {
    return tmp.path() / "program/resources/models/wespeaker-resnet34-lm-masked.onnx";
  }

  // Returns the payloads of status events alone, from the start of the test, so a second call to
  // the dispatcher adds to the list.
  std::vector<std::string> status_events() const {
    std::vector<std::string> out;
    for (const auto& e : events->events()) {
      if (e.name == kDiarizationStatusEvent) out.push_back(e.payload);
    }
    return out;
  }

  // The fixed id "sess" is what the expected payloads and log lines quote.
  db::MeetingSession session(std::optional<std::string> metadata = std::nullopt) {
    db::MeetingSession s;
    s.id = "sess";
    s.metadata = std::move(metadata);
    return s;
  }

  log::CaptureSink logs;
};

// Turning diarization off stops the models, the status events and the patch, but not the naming
// rules that need no audio.
TEST_F(Dispatch, DisabledSkipsTheModelsButStillNamesByCalendarAndMicrophone) {
  settings.diarization_enabled = false;
  // Channel 0 is the microphone and channel 1 the remote side. SPEAKER_7 must not count as a
  // second remote label, or the sole attendee could not be matched to SPEAKER_1.
  std::vector<TranscriptSegment> lines = {text_line("a", 0, 1000, "SPEAKER_7", 0),
                                          text_line("b", 1000, 2000, "SPEAKER_1", 1)};
  auto out = dispatch_diarization(
      service, session(calendar_metadata(R"([{"email":"bo@x.io","name":" Bo "}])")), lines,
      std::nullopt, std::nullopt);
  EXPECT_TRUE(logs.contains(log::Level::info, "Diarization disabled; skipping"));
  EXPECT_TRUE(status_events().empty());
  EXPECT_FALSE(diarization_patch(out));
  EXPECT_EQ(speakers_of(lines), (std::vector<std::string>{"Ana", "Bo"}));
  EXPECT_TRUE(
      logs.contains("Calendar attribution: named 1 remote segment(s) 'Bo' (sole attendee "
                    "bo@x.io)"));
  EXPECT_TRUE(
      logs.contains("Attributed 1 mic-channel segments to 'Ana' (origin overrides "
                    "diarization)"));
}

// Any provider word but "cloud" is local; without model files the run records why.
TEST_F(Dispatch, AnyProviderButCloudTakesTheLocalPath) {
  // The match is case-sensitive, so "Cloud" with a capital runs locally, as does an empty setting.
  for (std::string provider : {"", "local", "Cloud"}) {
    settings.diarization_provider = provider;
    std::vector<TranscriptSegment> lines = {text_line("a", 0, 1000, "SPEAKER_1", 1)};
    auto out = dispatch_diarization(service, session(), lines, std::nullopt, std::nullopt);
    ASSERT_TRUE(diarization_patch(out)) << provider;
    EXPECT_EQ(diarization_patch(out)->dump(), R"({"diarization":{"skipped":"models_missing"}})");
  }
  EXPECT_EQ(logs.count("Using local ML diarization for session 'sess'"), 3u);
  // One event per run: "processing" goes out before the models are looked for, and a run skipped
  // for want of them sends nothing more.
  EXPECT_EQ(status_events(),
            std::vector<std::string>(3, R"({"session_id":"sess","status":"processing"})"));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "Diarization models not available (seg=false, emb=false); skipping ML "
                            "diarization for session 'sess'"));

  // Only the embedding model missing is just as missing.
  vellumio::testing::write_segmentation_stub(models() / "segmentation-3.0.onnx");
  std::vector<TranscriptSegment> lines = {text_line("a", 0, 1000, "SPEAKER_1", 1)};
  EXPECT_TRUE(diarization_patch(
      dispatch_diarization(service, session(), lines, std::nullopt, std::nullopt)));
  EXPECT_TRUE(logs.contains("Diarization models not available (seg=true, emb=false)"));
}

// The cloud service has already labelled the lines, so there is no local work to report or record.
// With no calendar entry and no channels, the naming rules find nothing to change either.
TEST_F(Dispatch, CloudKeepsTheProviderLabelsAndSendsNoStatus) {
  settings.diarization_provider = "cloud";
  std::vector<TranscriptSegment> lines = {text_line("a", 0, 1000, "SPEAKER_0"),
                                          text_line("b", 1000, 2000, "SPEAKER_1")};
  auto out = dispatch_diarization(service, session(), lines, std::nullopt, std::nullopt);
  EXPECT_TRUE(logs.contains("Using cloud diarization for session 'sess'"));
  EXPECT_FALSE(diarization_patch(out));
  EXPECT_TRUE(status_events().empty());
  EXPECT_EQ(speakers_of(lines), (std::vector<std::string>{"SPEAKER_0", "SPEAKER_1"}));
}

// The user's voice is on the microphone stem, so the remaining audio holds one speaker fewer: 3
// stated becomes exactly 2. The result does not go below 1, and without a microphone stem the
// stated count stands.
TEST_F(Dispatch, ExpectedSpeakersLeaveOutTheUserOfAMicrophoneStem) {
  struct Case {
    std::string metadata;
    bool mic;
    std::optional<ExpectedSpeakers> expected;
  } cases[] = {
      {R"({"expected_speakers":3,"expected_speakers_source":"user"})", true,
       ExpectedSpeakers::exactly(2)},
      {R"({"expected_speakers":1,"expected_speakers_source":"user"})", true,
       ExpectedSpeakers::exactly(1)},
      {R"({"expected_speakers":3,"expected_speakers_source":"user"})", false,
       ExpectedSpeakers::exactly(3)},
      {"{}", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dispatch_expected_speakers(service, session(c.metadata), c.mic), c.expected)
        << c.metadata << " mic=" << c.mic;
  }
  EXPECT_TRUE(
      logs.contains("[diarize] session 'sess' speaker count: Some(Exactly(2)) (mic stem: "
                    "true)"));
  EXPECT_TRUE(logs.contains("Diarization expects Exactly(2) speaker(s) for session 'sess'"));
  // No metadata: neither line.
  const size_t before = logs.count("speaker count");
  // The cases above have already logged such lines, so the count is compared with its earlier
  // value and not with zero.
  EXPECT_EQ(dispatch_expected_speakers(service, session(), true), std::nullopt);
  EXPECT_EQ(logs.count("speaker count"), before);
}

// With no account registered there is no identity; once one is, its e-mail address serves.
TEST_F(Dispatch, TheSignedInAddressIsTheUsersIdentity) {
  EXPECT_EQ(current_user_identity(app), std::nullopt);
  app.manage<auth::Account>(std::make_shared<SignedIn>("me@x.io"));
  EXPECT_EQ(current_user_identity(app), "me@x.io");
}

// A name is given when the event has a single attendee and the remote lines carry a single generic
// label between them. Two generic labels leave it open which one is the attendee, so nothing
// changes. "Carol" is not generic, and SPEAKER_2 beside it can still become Bo.
TEST(CalendarAttribution, TheSoleAttendeeNamesTheOneGenericRemoteLabel) {
  // A blank name falls back to the part of the address before the @, split at dots and plus signs:
  // jane.doe+work gives "Jane Doe Work". If nothing is left, as with "+._", the label stays.
  // Lower-case speaker_3 counts as generic too.
  struct Case {
    std::string name;
    std::string attendees;
    std::vector<std::optional<std::string>> speakers;  // of remote lines 1.. (line 0 is mic)
    std::vector<std::string> expected;
  } cases[] = {
      {"named attendee",
       R"([{"email":"bo@x.io","name":"Bo Li"}])",
       {"SPEAKER_1", "SPEAKER_1"},
       {"SPEAKER_9", "Bo Li", "Bo Li"}},
      {"two generic labels",
       R"([{"email":"bo@x.io","name":"Bo"}])",
       {"SPEAKER_1", "SPEAKER_2"},
       {"SPEAKER_9", "SPEAKER_1", "SPEAKER_2"}},
      {"a name beside one generic label",
       R"([{"email":"bo@x.io","name":"Bo"}])",
       {"Carol", "SPEAKER_2"},
       {"SPEAKER_9", "Carol", "Bo"}},
      {"name from the address",
       R"([{"email":"jane.doe+work@x.io","name":"  "}])",
       {"speaker_3", std::nullopt},
       {"SPEAKER_9", "Jane Doe Work", "-"}},
      {"two attendees",
       R"([{"email":"a@x.io"},{"email":"b@x.io"}])",
       {"SPEAKER_1"},
       {"SPEAKER_9", "SPEAKER_1"}},
      {"no name at all", R"([{"email":"+._@x.io"}])", {"SPEAKER_1"}, {"SPEAKER_9", "SPEAKER_1"}},
  };
  for (const auto& c : cases) {
    // The microphone line has a generic label of its own, which must neither be renamed nor spoil
    // the count of remote labels.
    std::vector<TranscriptSegment> lines = {text_line("m", 0, 1, "SPEAKER_9", 0)};
    for (size_t i = 0; i < c.speakers.size(); ++i) {
      // Remote lines alternate between channel 1 and no channel, which shows that a line without a
      // channel is treated as remote.
      lines.push_back(text_line(std::to_string(i), 0, 1, c.speakers[i],
                                i % 2 ? std::optional<int64_t>() : std::optional<int64_t>(1)));
    }
    name_sole_attendee_speaker(calendar_metadata(c.attendees), lines);
    // A line that had no speaker gets none from this rule and shows as a dash.
    EXPECT_EQ(speakers_of(lines), c.expected) << c.name;
  }
}

// Channel 0 marks the user whether the line had a label or not, and a blank user name becomes
// "You". A line without a channel is not taken for the microphone and keeps its label.
TEST_F(Dispatch, MicrophoneLinesAreTheUserAfterAnyLabel) {
  for (std::string user : {"Ana", "   ", ""}) {
    settings.user_name = user;
    settings.diarization_enabled = false;
    std::vector<TranscriptSegment> lines = {text_line("a", 0, 1, "SPEAKER_2", 0),
                                            text_line("b", 0, 1, std::nullopt, 0),
                                            text_line("c", 0, 1, "SPEAKER_2")};
    dispatch_diarization(service, session(), lines, std::nullopt, std::nullopt);
    const std::string me = user == "Ana" ? "Ana" : "You";
    EXPECT_EQ(speakers_of(lines), (std::vector<std::string>{me, me, "SPEAKER_2"})) << user;
  }
}

// The files exist, so the check for missing models passes and the failure comes on loading. Unlike
// missing models, this records no patch; the log has the reason and the lines keep their labels.
TEST_F(Dispatch, AnEngineThatDoesNotLoadLeavesNoPatchAndNoFurtherStatus) {
  fs::create_directories(models());
  std::ofstream(models() / "segmentation-3.0.onnx") << "not a model";
  std::ofstream(models() / "wespeaker-voxceleb-resnet34-LM.onnx") << "not a model";
  std::vector<TranscriptSegment> lines = {text_line("a", 0, 1000, "SPEAKER_1", 1)};
  auto out = dispatch_diarization(service, session(), lines, std::nullopt, std::nullopt);
  EXPECT_FALSE(diarization_patch(out));
  EXPECT_TRUE(logs.contains(log::Level::warn, "Failed to load diarization engine: "));
  EXPECT_EQ(status_events(),
            std::vector<std::string>{R"({"session_id":"sess","status":"processing"})"});
  EXPECT_EQ(speakers_of(lines), std::vector<std::string>{"SPEAKER_1"});
}

// Noise bursts the energy-driven segmentation stub takes for speech.
std::vector<float> bursts(size_t seconds) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, 0.2f);
  std::vector<float> v(seconds * 16000, 0.0f);
  for (size_t i = 0; i < v.size(); ++i) {
    // Dividing by 16000 samples gives the second, so three seconds of noise are followed by one of
    // silence: seconds 0 to 2 sound, 3 is silent, 4 to 6 sound.
    if ((i / 16000) % 4 < 3) v[i] = g(rng);
  }
  return v;
}

TEST_F(Dispatch, TheStubModelsRunTheLocalPathWithAndWithoutCommunity1) {
  vellumio::testing::write_segmentation_stub(models() / "segmentation-3.0.onnx");
  vellumio::testing::write_embedding_stub(models() / "wespeaker-voxceleb-resnet34-LM.onnx");
  const fs::path audio = tmp.path() / "system.wav";
  testing::write_float_wav(audio, 16000, bursts(20));

  // The run without the masked model must come first, because the file stays in place once it is
  // written.
  for (bool bundled : {false, true}) {
    if (bundled) {
      fs::create_directories(masked_model().parent_path());
      vellumio::testing::write_masked_embedding_stub(masked_model());
    }
    std::vector<TranscriptSegment> lines = {text_line("a", 0, 2500), text_line("b", 4000, 6500)};
    auto out = dispatch_diarization(service, session(), lines, std::nullopt, audio);
    EXPECT_FALSE(diarization_patch(out));
    const auto statuses = status_events();
    // A finished run sends two events, "processing" and "complete", and the list is not cleared
    // between passes, hence 2 and then 4.
    ASSERT_EQ(statuses.size(), bundled ? 4u : 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], R"({"session_id":"sess","status":"processing"})");
    // Parsed instead of compared as text, because the number of speakers found in noise is not
    // fixed; it must just be 1 or more.
    auto last = nlohmann::json::parse(statuses.back());
    EXPECT_EQ(last["status"], "complete");
    EXPECT_TRUE(last["speakers_detected"].is_number_unsigned()) << last;
    EXPECT_GE(last["speakers_detected"].get<uint64_t>(), 1u) << last;
    EXPECT_TRUE(logs.contains("Diarization complete for session 'sess': "));
  }
  // Exactly one, from the first pass: the second has the model and must not log this line.
  EXPECT_EQ(logs.count("[diarize] community-1 model not bundled; using the previous pipeline"), 1u);
  EXPECT_TRUE(logs.contains("DiarizationEngine: community-1 pipeline enabled ("));
}

// The masked model is optional. If it is present but unreadable, the run warns and still completes
// with the two required models, whereas a broken required model ends local diarization, as tested
// above.
TEST_F(Dispatch, AMaskedModelThatDoesNotLoadFallsBackToThePreviousPipeline) {
  vellumio::testing::write_segmentation_stub(models() / "segmentation-3.0.onnx");
  vellumio::testing::write_embedding_stub(models() / "wespeaker-voxceleb-resnet34-LM.onnx");
  fs::create_directories(masked_model().parent_path());
  std::ofstream(masked_model()) << "garbage";
  const fs::path audio = tmp.path() / "system.wav";
  testing::write_float_wav(audio, 16000, bursts(12));
  std::vector<TranscriptSegment> lines = {text_line("a", 0, 2500)};
  dispatch_diarization(service, session(), lines, std::nullopt, audio);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[diarize] community-1 unavailable, using the previous pipeline: load "
                            "masked embedding model '"));
  EXPECT_EQ(nlohmann::json::parse(status_events().back())["status"], "complete");
}

}  // namespace
}  // namespace vellumio::stt
