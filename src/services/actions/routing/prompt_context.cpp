/*
 * Builds the optional and fixed lines that are added to a model's system prompt. The date line
 * depends on the clock and the process's time zone, the voice-and-tone block on a template lookup,
 * and the cursor line on the surface alone. The last two return none when they have nothing to
 * add, so a caller can leave the line out.
 */
#include "actions/routing/prompt_context.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "util/log.h"
#include "util/text.h"
#include "vault/templates/template_builtins.h"

namespace vellumio::actions {
namespace {

const log::Target kTarget{"vellumio_app_lib::llm::dictation_adapter"};

// Indexed by tm_wday, which counts from Sunday as 0, so the order matters.
constexpr std::array<std::string_view, 7> kWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
// Indexed by tm_mon, which counts from January as 0; the ISO form below adds 1 instead.
constexpr std::array<std::string_view, 12> kMonths{"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};

}  // namespace

std::string datetime_prompt_line(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // localtime_r reads TZ only once per process unless tzset runs again.
  ::tzset();
  std::tm local{};
  // When the local conversion fails the line falls back to UTC, and the offset then reads
  // "+00:00".
  if (!::localtime_r(&t, &local)) ::gmtime_r(&t, &local);
  // tm_gmtoff is in seconds east of UTC. The sign is split off before the division into hours and
  // minutes: -12600 gives -210 minutes, then 210, and prints "-03:30". Without the split both
  // parts would carry a minus.
  const long offset_minutes = local.tm_gmtoff / 60;
  const long abs_minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  // Names by hand: strftime's %A and %B follow the locale.
  const std::string long_form =
      fmt::format("{}, {} {:>2}, {:04}, {:02}:{:02}", kWeekdays[size_t(local.tm_wday) % 7],
                  kMonths[size_t(local.tm_mon) % 12], local.tm_mday, local.tm_year + 1900,
                  local.tm_hour, local.tm_min);
  const std::string iso_form =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}{}{:02}:{:02}", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  offset_minutes < 0 ? '-' : '+', abs_minutes / 60, abs_minutes % 60);
  return fmt::format(
      "Current date and time: {} ({}). Interpret relative time expressions \u2014 \"today\", "
      "\"yesterday\", \"this week\", \"last month\" \u2014 against this date, never against "
      "your training data.",
      long_form, iso_form);
}

std::string current_datetime_prompt_line() {
  return datetime_prompt_line(std::chrono::system_clock::now());
}

std::optional<std::string> voice_tone_instruction(const llm::UserRootResolver& root,
                                                  std::string_view theme_id) {
  std::string system_prompt;
  // The built-in template is tried only when the lookup finds none; a template that is found with
  // a blank prompt does not fall through to it.
  if (auto tpl = llm::resolve_template(root, theme_id))
    system_prompt = std::move(tpl->system_prompt);
  else if (auto builtin = vault::builtin_template_spec(theme_id))
    system_prompt = std::move(builtin->prompt);
  // `prompt` is a view into `system_prompt`, so the return builds a new string rather than passing
  // the view out.
  std::string_view prompt = text::trim(system_prompt);
  if (!prompt.empty()) return std::string(kVoiceToneHeader) + std::string(prompt);
  log::debug(kTarget, "theme template {} missing/empty \u2014 skipping", theme_id);
  return std::nullopt;
}

std::optional<std::string> cursor_context_line(DictationSurface surface) {
  auto label = surface_cursor_label(surface);
  if (!label) return std::nullopt;
  return fmt::format(
      "The user's cursor is currently in a {} context \u2014 format the result appropriately for "
      "it.",
      *label);
}

}  // namespace vellumio::actions
