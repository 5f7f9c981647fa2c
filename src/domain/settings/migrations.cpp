/*
 * Brings a loaded settings record up to date with the built-in provider lists and applies two
 * one-time conversions. The two provider migrations walk the built-in list, find the stored entry
 * with the same id, overwrite the members the app owns or append the whole entry, and then fill
 * the key and model maps for that id. All work happens in place on the caller's record. A step
 * returns true just when it altered something, since a needless true would make the caller store
 * the record on every load.
 */
#include "settings/migrations.h"

#include <algorithm>

#include "settings/providers.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::settings {
namespace {

// Copies `from` into `to` when they differ; true when it did.
template <class T>
bool sync(T& to, const T& from) {
  if (to == from) return false;
  to = from;
  return true;
}

// Adds `id` -> `value` when the map has no entry for `id`; true when it did.
bool add_missing(StringMap& map, const std::string& id, const std::string& value = {}) {
  return map.try_emplace(id, value).second;
}

// A missing entry and one of only white space count the same, so "  " is as blank as no entry.
bool blank(const StringMap& map, const std::string& id) {
  auto it = map.find(id);
  return it == map.end() || text::trim(it->second).empty();
}

// Returns the first entry with the id, so a later duplicate is not refreshed. The pointer goes
// into the vector and is valid only until the next push_back, which may move the elements.
template <class Provider>
Provider* find_provider(std::vector<Provider>& list, const std::string& id) {
  auto it = std::ranges::find(list, id, &Provider::id);
  return it == list.end() ? nullptr : &*it;
}

std::string_view autorecord_display_name(AutoRecordMode mode) {
  switch (mode) {
    case AutoRecordMode::kOff:
      return "Off";
    case AutoRecordMode::kPrompt:
      return "Prompt";
    case AutoRecordMode::kAuto:
      return "Auto";
  }
  return "Prompt";
}

bool refresh_post_process_providers(AppSettings& s) {
  bool changed = false;
  for (const PostProcessProvider& d : default_post_process_providers()) {
    if (PostProcessProvider* p = find_provider(s.post_process_providers, d.id)) {
      if (p->supports_structured_output != d.supports_structured_output) {
        log::debug("[settings] Updating supports_structured_output for provider '{}' from {} to {}",
                   d.id, p->supports_structured_output, d.supports_structured_output);
      }
      // The compound |= evaluates its right side even when changed is already true; rewriting it
      // as changed || sync(...) would skip the remaining updates.
      changed |= sync(p->supports_structured_output, d.supports_structured_output);
      changed |= sync(p->requires_api_key, d.requires_api_key);
      changed |= sync(p->managed_by_vellumio, d.managed_by_vellumio);
      // Only the app's own endpoints follow the built-in address; other addresses, labels and
      // model endpoints are the user's to edit.
      if (d.managed_by_vellumio && p->base_url != d.base_url) {
        log::debug("[settings] Migrating base_url for managed provider '{}' from '{}' to '{}'",
                   d.id, p->base_url, d.base_url);
        p->base_url = d.base_url;
        changed = true;
      }
      changed |= sync(p->show_in_curated_models, d.show_in_curated_models);
    } else {
      s.post_process_providers.push_back(d);
      changed = true;
    }
    changed |= add_missing(s.post_process_api_keys, d.id);
    changed |= add_missing(s.post_process_models, d.id);
  }
  return changed;
}

// A selection of "openai" with neither key nor model cannot work; clearing it lets the
// intelligence default pick a usable provider.
bool clear_unusable_openai_selection(AppSettings& s) {
  if (s.post_process_provider_id != "openai" || !blank(s.post_process_api_keys, "openai") ||
      !blank(s.post_process_models, "openai"))
    return false;
  log::debug(
      "[settings] Clearing unusable default post-process provider 'openai' (no key, no model) so "
      "the "
      "intelligence default can seed");
  s.post_process_provider_id.clear();
  return true;
}

bool apply_cloud_default_v2(AppSettings& s) {
  if (s.cloud_default_v2_applied) return false;
  // The marker is set before any model is checked, so the switch is attempted once even if nothing
  // matches. A user who later picks the previous model on purpose keeps it.
  s.cloud_default_v2_applied = true;
  const std::string own(kOwnCloudProviderId);
  if (s.post_process_provider_id == own) {
    auto it = s.post_process_models.find(own);
    if (it != s.post_process_models.end() && text::trim(it->second) == kPreviousCloudDefaultModel) {
      log::debug("[settings] Migrating dictation cloud model {} -> {}", it->second,
                 kCloudDefaultModel);
      it->second = std::string(kCloudDefaultModel);
    }
  }
  if (s.meeting_processing_provider_id == own && s.meeting_processing_model &&
      text::trim(*s.meeting_processing_model) == kPreviousCloudDefaultModel) {
    log::debug("[settings] Migrating meeting cloud model {} -> {}", *s.meeting_processing_model,
               kCloudDefaultModel);
    s.meeting_processing_model = std::string(kCloudDefaultModel);
  }
  return true;
}

// Adds the provider's default model, or fills an entry left exactly empty when there is one.
bool fill_stt_model(StringMap& models, const std::string& id, const std::string& model) {
  auto [it, added] = models.try_emplace(id, model);
  if (added) return true;
  // Without the test on model, a provider with no default, such as deepgram_live, would report a
  // change on each load for replacing "" with "". An entry of only spaces is not empty here and
  // stays.
  if (it->second.empty() && !model.empty()) {
    it->second = model;
    return true;
  }
  return false;
}

}  // namespace

bool migrate_autorecord_mode(AppSettings& s) {
  if (s.autorecord_migrated) return false;
  s.autorecord_migrated = true;
  // True becomes kAuto and false becomes kPrompt; kOff never results from this conversion. The
  // marker keeps later loads from overwriting a mode chosen since.
  s.autorecord_mode = s.calendar_auto_record ? AutoRecordMode::kAuto : AutoRecordMode::kPrompt;
  log::info("[autorecord] migrated calendar_auto_record={} to mode {}", s.calendar_auto_record,
            autorecord_display_name(s.autorecord_mode));
  return true;
}

bool migrate_post_process_providers(AppSettings& s) {
  bool changed = refresh_post_process_providers(s);
  changed |= clear_unusable_openai_selection(s);
  changed |= apply_cloud_default_v2(s);
  changed |= migrate_autorecord_mode(s);
  return changed;
}

bool migrate_stt_provider_urls(AppSettings& s) {
  bool changed = false;
  for (const MeetingSttProvider& d : default_meeting_stt_providers()) {
    if (MeetingSttProvider* p = find_provider(s.meeting_stt_providers, d.id)) {
      changed |= sync(p->label, d.label);
      // An editable address stays editable; the user's address is theirs.
      if (d.allow_base_url_edit && !p->allow_base_url_edit) {
        p->allow_base_url_edit = true;
        changed = true;
      }
      // Depends on the built-in flag, not the stored one: an entry stored as editable still gets
      // its address replaced when the built-in one is fixed.
      if (!d.allow_base_url_edit && p->base_url != d.base_url) {
        log::debug(
            "[settings] Migrating base_url for app-owned STT provider '{}' from '{}' to '{}'", d.id,
            p->base_url, d.base_url);
        p->base_url = d.base_url;
        changed = true;
      }
    } else {
      s.meeting_stt_providers.push_back(d);
      changed = true;
    }
    changed |= add_missing(s.meeting_stt_api_keys, d.id);
    const std::string model = default_meeting_stt_model(d.id);
    changed |= fill_stt_model(s.meeting_stt_models, d.id, model);
    changed |= fill_stt_model(s.dictation_stt_models, d.id, model);
  }
  // Checked after the loop so that built-in entries appended just now count as listed. The
  // fallback id is itself a built-in, so the next load finds it and reports no change.
  if (s.meeting_stt_provider_id.empty() ||
      !find_provider(s.meeting_stt_providers, s.meeting_stt_provider_id)) {
    s.meeting_stt_provider_id = std::string(kFallbackSttProviderId);
    changed = true;
  }
  return changed;
}

}  // namespace vellumio::settings
