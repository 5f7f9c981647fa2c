// Meeting template bundles: a title, a summary and an action-items template that belong
// together, kept as ".templates/bundles/<id>.yml" beside the template files they name. Saving a
// bundle writes its three templates through the template store; deleting one deletes them.
//
// The error texts here are the bundle commands' own: the commands pass them on unchanged.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"
#include "vault/templates/template.h"
#include "vault/templates/template_builtins.h"

namespace vellumio::vault {

inline constexpr std::string_view kBundleTarget = "vellumio_app_lib::vault::template_bundles";

// What the bundle commands answer: the stored record, field for field.
using MeetingTemplateBundle = BundleRecord;
VELLUMIO_WIRE_RECORD(MeetingTemplateBundle, id, name, description, title_template_id,
                     summary_template_id, action_items_template_id, is_builtin, sort_order,
                     created_at, updated_at)

// The argument of a save: no id creates a bundle, an id updates that bundle.
struct MeetingBundleInput {
  std::optional<std::string> id;
  std::string name;
  std::string description;
  std::string title_prompt;
  std::string summary_prompt;
  std::string action_items_prompt;
};
VELLUMIO_WIRE_RECORD(MeetingBundleInput, id, name, description, title_prompt, summary_prompt,
                     action_items_prompt)
VELLUMIO_WIRE_NOTES(MeetingBundleInput, {"id",
                                         " Existing bundle id to update.\n"
                                         " Null creates a new bundle."})

// Every member but `id` (missing or null: none) is a required string. Errors as
// processing_template_from_json.
Result<MeetingBundleInput> meeting_bundle_input_from_json(const nlohmann::json& j);

// One YAML document whose mapping has all ten keys (others ignored); the YAML reader's error
// otherwise ("missing field `updated_at`", ...).
Result<BundleRecord> read_bundle_record(std::string_view text);

// "<prefix>_<nanoseconds since the epoch>_<n>" where n is a process-wide counter that grows by
// one per id made, so ids never repeat within a run.
std::string make_bundle_id(std::string_view prefix, const Clock& clock = SystemClock::instance());

// One of a bundle's three templates: named "<B> · <label>", described "<label> prompt for the
// <B> bundle.", where B is the bundle name or "Untitled bundle" when the name is blank; the
// prompt as system and default prompt; offered for meetings; sort order 100; not built in.
ProcessingTemplate bundle_template_from_input(std::string template_id, std::string_view bundle_name,
                                              std::string_view label, std::string output_type,
                                              std::string prompt, std::string created_at,
                                              std::string updated_at);

// Every readable "*.yml" of the bundles folder (extension compared exactly), sorted by
// sort_order, then by name byte for byte, stably. A missing folder gives an empty list; a file
// that cannot be read or parsed is left out with a warning. Errors: "vault_root: ...", "Failed
// to list meeting bundles: reading bundles dir <folder>", "Failed to list meeting bundles:
// <system error>".
Result<std::vector<BundleRecord>> list_meeting_template_bundles(const ScopeResolver& scope);

// The bundle of `id`, or none when it has no file (an id that is not a plain file name has
// none). Errors: "vault_root: ...", "Failed to read bundle '<id>': reading bundle <path>",
// "Failed to read bundle '<id>': parsing bundle <path>".
Result<std::optional<BundleRecord>> read_meeting_template_bundle(const ScopeResolver& scope,
                                                                 std::string_view id);

// Creates (no input id) or updates a bundle and writes its three templates, then its file, and
// answers the stored record. An update keeps the stored ids, flag, order and creation time.
// Errors: those of read_meeting_template_bundle, "Bundle '<id>' not found", "Failed to save
// title prompt: <e>" (summary, action-items alike; templates already written stay), "Failed to
// save bundle: <e>".
Result<BundleRecord> save_meeting_template_bundle(const ScopeResolver& scope,
                                                  const MeetingBundleInput& input,
                                                  const Clock& clock = SystemClock::instance());

// Removes the bundle file, then tries to delete its three templates (failures ignored): true
// once removed, false when the file went away meanwhile. Errors: those of
// read_meeting_template_bundle, "Bundle '<id>' not found", "Built-in bundles cannot be deleted.",
// "Failed to delete bundle: removing bundle <path>".
Result<bool> delete_meeting_template_bundle(const ScopeResolver& scope, std::string_view id);

}  // namespace vellumio::vault
