// Load-time repairs of a decoded settings record. Every load runs
// migrate_post_process_providers and then migrate_stt_provider_urls and stores the record when
// either reports a change. Both hold the stored provider lists against the built-in ones
// (rebuilt for each run, so a new built-in list or cloud address reaches old records) and never
// remove anything. They are idempotent: a record they have converted once reports no change.
#pragma once

#include <string_view>

#include "settings/app_settings.h"

namespace vellumio::settings {

// The own cloud provider's default model before and after the switch that
// `cloud_default_v2_applied` records.
inline constexpr std::string_view kPreviousCloudDefaultModel = "anthropic/claude-haiku-4.5";
inline constexpr std::string_view kCloudDefaultModel = "deepseek/deepseek-v4-flash";
// The speech-to-text provider selected when the stored selection is empty or names no entry.
inline constexpr std::string_view kFallbackSttProviderId = "local_batch";
inline constexpr std::string_view kOwnCloudProviderId = "vellumio_cloud";

// Language-model providers: refreshes the app-owned members of every built-in entry, appends
// missing built-in entries, fills the key and model maps, clears an unusable "openai"
// selection, re-points the old own-cloud default model once and converts the calendar
// auto-record switch once. True when anything changed or a one-time marker was set.
bool migrate_post_process_providers(AppSettings& settings);

// The one-time conversion of `calendar_auto_record` into `autorecord_mode` (step of the above).
bool migrate_autorecord_mode(AppSettings& settings);

// Speech-to-text providers: labels and app-owned addresses of the built-in entries, missing
// entries, key and model maps, and a selection that names a listed provider.
bool migrate_stt_provider_urls(AppSettings& settings);

}  // namespace vellumio::settings
