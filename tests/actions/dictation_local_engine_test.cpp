// The local path of dictation speech-to-text once over the real engine: a random-weight
// Whisper model decoding synthesised speech (its text is meaningless; that it runs end to end
// through the program's services is what counts).
#include <gtest/gtest.h>

#include "actions/dictation_stt.h"
#include "app_handle/app.h"
#include "managers/transcribe_fixture.h"
#include "support/piped_shell.h"
#include "support/speech.h"

namespace vellumio::actions {
namespace {

class DictationLocalEngine : public managers::test_support::TranscribeFixture {};

TEST_F(DictationLocalEngine, SpeechThroughTheLoadedModel) {
  real_runs_ = true;
  change([](settings::AppSettings& s) { s.dictation_stt_provider_id = "local"; });
  vellumio::testing::PipedShell piped;
  app::App app(piped.shell, 2);
  std::shared_ptr<managers::TranscriptionManager> shared(&manager(),
                                                         [](managers::TranscriptionManager*) {});
  const auto speech = vellumio::testing::synthesize_speech_16k("hello world");
  auto text = transcribe_dictation_samples(app, settings::get_settings(), shared, speech);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(manager().current_model_id(), "tiny");
  EXPECT_EQ(runs_.load(), 0);  // the engine's own decoding, not the test's stand-in run
}

}  // namespace
}  // namespace vellumio::actions
