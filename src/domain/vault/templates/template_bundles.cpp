/*
 * Stores each meeting template bundle as one YAML file that holds the ids of its three templates
 * but not their prompts, which live in the template files. A save reads the stored record or makes
 * a new one, writes the three templates and writes the bundle file last; a delete goes the other
 * way and removes the bundle file first. Listing skips a bundle file it cannot use, while reading
 * a single one reports the error. The id counter is the only memory state that calls share.
 */
#include "vault/templates/template_bundles.h"

#include <algorithm>
#include <atomic>
#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/file.h"
#include "util/json_fields.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/yaml.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kTarget{kBundleTarget};
// Stands in only inside the template's name and description; the bundle record itself keeps the
// blank name it was given.
constexpr std::string_view kUntitledBundle = "Untitled bundle";
// Spelled as its two UTF-8 bytes, so the stored name does not depend on the compiler's character
// set.
constexpr std::string_view kMiddleDot = "\xC2\xB7";  // U+00B7

// Starts at 0 again in each run; the time part of an id is what tells runs apart.
std::atomic<uint64_t> g_id_counter{0};

// Only an extension of exactly "yml"; a name whose one dot leads it has none.
bool has_yml_extension(const fs::path& path) {
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  // The last dot decides: "a.b.yml" passes, while "a.YML", "a.yaml" and ".yml" (dot at 0) do not.
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "yml") == 0;
}

// A status error, such as a denied folder on the way, answers false just like a missing path, so
// the callers treat both as absent. Links are followed, so a link to nothing is false too.
bool entry_metadata_readable(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

Error not_found(std::string_view id) { return Error(fmt::format("Bundle '{}' not found", id)); }

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MeetingTemplateBundle);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MeetingBundleInput);

Result<MeetingBundleInput> meeting_bundle_input_from_json(const nlohmann::json& j) {
  // Checked first because the field reads below need an object; after that the first field that
  // fails ends the read, in the order listed.
  if (!j.is_object()) return fail(json::invalid_type(j, "struct MeetingBundleInput"));
  using json::read_field;
  MeetingBundleInput in;
  VL_TRY(read_field(j, "id", in.id));
  VL_TRY(read_field(j, "name", in.name));
  VL_TRY(read_field(j, "description", in.description));
  VL_TRY(read_field(j, "title_prompt", in.title_prompt));
  VL_TRY(read_field(j, "summary_prompt", in.summary_prompt));
  VL_TRY(read_field(j, "action_items_prompt", in.action_items_prompt));
  return in;
}

Result<BundleRecord> read_bundle_record(std::string_view text) {
  yaml::Node node = VL_TRY(yaml::load(text));
  BundleRecord b;
  // The chain only ties keys to members of b; the values arrive when read(node) runs. Unlike
  // read_template_frontmatter it collects no other keys, so a bundle that is read and saved again
  // loses them.
  yaml::MapReader r("BundleRecord");
  r.required("id", b.id)
      .required("name", b.name)
      .required("description", b.description)
      .required("title_template_id", b.title_template_id)
      .required("summary_template_id", b.summary_template_id)
      .required("action_items_template_id", b.action_items_template_id)
      .required("is_builtin", b.is_builtin)
      .required("sort_order", b.sort_order)
      .required("created_at", b.created_at)
      .required("updated_at", b.updated_at);
  VL_TRY(r.read(node));
  return b;
}

std::string make_bundle_id(std::string_view prefix, const Clock& clock) {
  auto since_epoch = clock.wall_now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Yields the value before the increment, so the first id of a run ends in "_0". Relaxed order is
  // enough because only the uniqueness of the number matters, not its order against other memory.
  uint64_t n = g_id_counter.fetch_add(1, std::memory_order_relaxed);
  // A clock set before 1970 counts as 0, which keeps a minus sign out of ids that also serve as
  // file names.
  return fmt::format("{}_{}_{}", prefix, nanos < 0 ? 0 : nanos, n);
}

ProcessingTemplate bundle_template_from_input(std::string template_id, std::string_view bundle_name,
                                              std::string_view label, std::string output_type,
                                              std::string prompt, std::string created_at,
                                              std::string updated_at) {
  // Trimming serves only the blank test; a name such as " Standup " keeps its spaces. With
  // "Standup" and the label "Title" the template is named "Standup · Title".
  std::string_view b = text::trim(bundle_name).empty() ? kUntitledBundle : bundle_name;
  ProcessingTemplate t;
  t.id = std::move(template_id);
  t.name = fmt::format("{} {} {}", b, kMiddleDot, label);
  t.description = fmt::format("{} prompt for the {} bundle.", label, b);
  // The copy must come before the move on the next line, or the system prompt would take an
  // emptied string.
  t.system_prompt = prompt;
  t.default_prompt = std::move(prompt);
  t.session_kinds = "meeting";
  t.output_type = std::move(output_type);
  t.is_builtin = false;
  t.sort_order = 100;
  t.created_at = std::move(created_at);
  t.updated_at = std::move(updated_at);
  return t;
}

Result<std::vector<BundleRecord>> list_meeting_template_bundles(const ScopeResolver& scope) {
  fs::path dir = VL_TRY(resolve_vault_root(scope)) / kTemplatesDirName / kBundlesDirName;
  if (!entry_metadata_readable(dir)) return std::vector<BundleRecord>();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return fail(os_error(ec)
                    .context("reading bundles dir {}", dir.string())
                    .prefixed("Failed to list meeting bundles"));
  }
  std::vector<BundleRecord> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path path = it->path();
    if (!has_yml_extension(path)) continue;
    auto text = read_utf8_file(path);
    if (!text) {
      log::warn(kTarget, "[bundle] skip {}: read error {}", path.string(), text.error().message());
      continue;
    }
    auto record = read_bundle_record(*text);
    if (!record) {
      log::warn(kTarget, "[bundle] skip {}: parse error {}", path.string(),
                record.error().message());
      continue;
    }
    out.push_back(std::move(*record));
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish by error
  // as well as by running out. This check tells the two apart and drops the partial list.
  if (ec) return fail(os_error(ec).prefixed("Failed to list meeting bundles"));
  std::stable_sort(out.begin(), out.end(), [](const BundleRecord& a, const BundleRecord& b) {
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    // At equal sort_order "Beta" comes before "alpha", since B is 0x42 and a is 0x61.
    return a.name < b.name;  // std::string compares bytes as unsigned chars
  });
  return out;
}

Result<std::optional<BundleRecord>> read_meeting_template_bundle(const ScopeResolver& scope,
                                                                 std::string_view id) {
  fs::path vault = VL_TRY(resolve_vault_root(scope));
  auto path = bundle_file_path(vault, id);
  // No path means that bundle_file_path refused the id; both cases give an empty optional, which
  // save and delete turn into their not-found error.
  if (!path || !entry_metadata_readable(*path)) return std::optional<BundleRecord>();
  auto text = read_utf8_file(*path);
  if (!text) {
    return fail(std::move(text.error())
                    .context("Failed to read bundle '{}': reading bundle {}", id, path->string()));
  }
  auto record = read_bundle_record(*text);
  if (!record) {
    return fail(std::move(record.error())
                    .context("Failed to read bundle '{}': parsing bundle {}", id, path->string()));
  }
  return std::optional(std::move(*record));
}

Result<BundleRecord> save_meeting_template_bundle(const ScopeResolver& scope,
                                                  const MeetingBundleInput& input,
                                                  const Clock& clock) {
  // Taken once, so a new bundle and its templates carry identical created and updated times.
  std::string now = time::format_rfc3339_utc_millis(clock.wall_now());
  BundleRecord bundle;
  if (input.id) {
    auto stored = VL_TRY(read_meeting_template_bundle(scope, *input.id));
    if (!stored) return fail(not_found(*input.id));
    // Takes over the whole stored record; below, only name, description and updated_at are
    // replaced, so the same three template files are written again.
    bundle = std::move(*stored);
  } else {
    bundle.id = make_bundle_id("bundle", clock);
    bundle.title_template_id = make_bundle_id("tpl_title", clock);
    bundle.summary_template_id = make_bundle_id("tpl_summary", clock);
    bundle.action_items_template_id = make_bundle_id("tpl_actions", clock);
    bundle.created_at = now;
    bundle.sort_order = 100;
    bundle.is_builtin = false;
  }
  bundle.name = input.name;
  bundle.description = input.description;
  bundle.updated_at = now;

  // Holds references into bundle and input, so neither may be moved from or changed until the loop
  // is done.
  struct Part {
    const std::string& id;
    std::string_view label;
    std::string_view output_type;
    const std::string& prompt;
    std::string_view what;
  };
  const Part parts[] = {
      {bundle.title_template_id, "Title", "title", input.title_prompt, "title"},
      {bundle.summary_template_id, "Summary", "summary", input.summary_prompt, "summary"},
      {bundle.action_items_template_id, "Action items", "action_items", input.action_items_prompt,
       "action-items"},
  };
  for (const Part& p : parts) {
    ProcessingTemplate t = bundle_template_from_input(
        p.id, bundle.name, p.label, std::string(p.output_type), p.prompt, bundle.created_at, now);
    if (auto st = save_template_file(scope, t); !st)
      return fail(std::move(st.error()).prefixed("Failed to save {} prompt", p.what));
  }

  fs::path vault = VL_TRY(resolve_vault_root(scope));
  // Comes after the templates, so a new bundle file never appears when one of its prompts could
  // not be written.
  if (auto st = write_bundle_file(vault, bundle); !st)
    return fail(std::move(st.error()).prefixed("Failed to save bundle"));
  return bundle;
}

Result<bool> delete_meeting_template_bundle(const ScopeResolver& scope, std::string_view id) {
  // Read before anything is removed, because the built-in flag and the template ids are known only
  // from the file. A bundle file that does not parse therefore cannot be deleted here.
  auto stored = VL_TRY(read_meeting_template_bundle(scope, id));
  if (!stored) return fail(not_found(id));
  if (stored->is_builtin) return fail("Built-in bundles cannot be deleted.");
  fs::path vault = VL_TRY(resolve_vault_root(scope));
  auto path = bundle_file_path(vault, id);
  if (!path || !entry_metadata_readable(*path)) return false;
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) {
    return fail(os_error(ec)
                    .context("removing bundle {}", path->string())
                    .prefixed("Failed to delete bundle"));
  }
  // Runs after the bundle file is gone, so a failure here leaves a spare template rather than a
  // bundle that names a missing one.
  for (const std::string* tid : {&stored->title_template_id, &stored->summary_template_id,
                                 &stored->action_items_template_id}) {
    if (auto r = delete_template_file(scope, *tid); !r)
      log::debug(kTarget, "[bundle] template {} of deleted bundle {} kept: {}", *tid, id,
                 r.error().message());
  }
  return true;
}

}  // namespace vellumio::vault
