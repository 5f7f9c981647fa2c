// The local model's manual unload, the cloud token estimate, the custom vocabulary (kept in the
// vault, not in the settings record) and the laptop query. The unload timeout setter is one of
// the plain setters.
#include <cmath>
#include <limits>

#include "app/command.h"
#include "commands/settings/settings_commands.h"
#include "managers/transcription/transcription_manager.h"
#include "portable/portable.h"
#include "vault/vocabulary.h"

namespace vellumio::commands {

std::uint64_t estimate_cloud_tokens(std::string_view operation,
                                    std::optional<std::uint64_t> input_chars,
                                    std::optional<double> duration_secs) {
  if (operation == "llm") {
    // Four characters a token, rounded up; written so that the largest count cannot wrap.
    std::uint64_t chars = input_chars.value_or(0);
    return chars / 4 + (chars % 4 != 0 ? 1 : 0);
  }
  if (!duration_secs || !(*duration_secs > 0)) return 0;
  double tokens = std::ceil(*duration_secs / 60.0 * 150.0 * 1.3);
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (!(tokens < kLimit)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(tokens);
}

void register_model_setting_commands(app::CommandRegistry& registry) {
  registry.add(
      app::sync_command("unload_model_manually", {"transcriptionManager"},
                        [](app::Managed<managers::TranscriptionManager> manager) -> Status {
                          manager->unload_model();
                          return {};
                        }));

  registry.add(
      app::sync_command("estimate_cloud_tokens", {"operation", "inputChars", "durationSecs"},
                        [](std::string operation, std::optional<std::uint64_t> input_chars,
                           std::optional<double> duration_secs) -> Result<std::uint64_t> {
                          return estimate_cloud_tokens(operation, input_chars, duration_secs);
                        }));

  // Never fails: a scope that cannot be resolved or a malformed file gives no terms.
  registry.add(app::sync_command(
      "get_custom_vocabulary", {},
      []() -> Result<std::vector<std::string>> { return vault::load_user_vocabulary(); }));

  registry.add(app::sync_command(
      "set_custom_vocabulary", {"terms"}, [](std::vector<std::string> terms) -> Status {
        auto scope = portable::user_scope_dir();
        if (!scope) return fail("Failed to resolve app data dir: {}", scope.error().message());
        // The page lists no terms for a file it cannot read, so the list it sends lacks the
        // file's own terms: written, it would erase them. The file stays for the person to mend.
        if (auto existing = vault::read_vocabulary(*scope / "vault"); !existing)
          return fail(
              "The vocabulary file could not be read, so it was left as it is ({}). Correct it or "
              "move it out of the vault, then add the term again.",
              existing.error().full_message());
        auto saved = vault::save_vocabulary(*scope / "vault", terms);
        if (!saved) return fail(Error(saved.error().message()));
        return {};
      }));

  // No laptop detection on this platform.
  registry.add(app::sync_command("is_laptop", {}, []() -> Result<bool> { return false; }));
}

}  // namespace vellumio::commands
