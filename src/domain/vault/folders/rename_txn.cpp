#include "vault/folders/rename_txn.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/log.h"
#include "vault/cache/index_file.h"
#include "vault/migrate.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
using json::OrderedJson;

namespace {

constexpr std::string_view kRecord = "struct RenameTxnManifest";
constexpr std::array<std::string_view, 4> kFields = {"txn_id", "src", "dst", "created_at"};
constexpr std::string_view kStageField = "stage";
constexpr std::array<std::string_view, 3> kStageNames = {"copied", "swapping", "swapped"};

// How the reader names a JSON value in its type errors.
std::string describe(const json::Json& v) {
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.dump());
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_number()) return fmt::format("integer `{}`", v.dump());
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return "null";
}

Result<std::string> string_field(const json::Json& v) {
  if (!v.is_string()) return fail("invalid type: {}, expected a string", describe(v));
  return v.get<std::string>();
}

// An unknown word or a value that is not text reads as "no stage": recovery then judges the
// transaction by what it finds on disk, which is always safe.
std::optional<RenameTxnStage> stage_from(const json::Json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& word = v.get_ref<const std::string&>();
  for (size_t i = 0; i < kStageNames.size(); ++i) {
    if (word == kStageNames[i]) return static_cast<RenameTxnStage>(i);
  }
  return std::nullopt;
}

Result<RenameTxnManifest> from_fields(const std::array<const json::Json*, 4>& fields,
                                      const json::Json* stage) {
  RenameTxnManifest m;
  m.txn_id = VL_TRY(string_field(*fields[0]));
  m.src = fs::path(VL_TRY(string_field(*fields[1])));
  m.dst = fs::path(VL_TRY(string_field(*fields[2])));
  m.created_at = VL_TRY(string_field(*fields[3]));
  if (stage) m.stage = stage_from(*stage);
  return m;
}

// A relative path that stays inside the vault: no root, no drive, no "..", and at least one
// real name (the empty path or "." would name the vault itself).
bool names_place_inside(const fs::path& rel) {
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return false;
  bool has_name = false;
  for (const fs::path& part : rel) {
    if (part == "..") return false;
    if (!part.empty() && part != ".") has_name = true;
  }
  return has_name;
}

// `rel` joined onto the vault root, unless it leaves the vault, directly or through a link in
// one of its parent folders (the last component itself may be a link: removing it removes
// only the link).
std::optional<fs::path> resolve_inside(const fs::path& vault_root, const fs::path& rel) {
  if (!names_place_inside(rel)) return std::nullopt;
  fs::path joined = vault_root / rel;
  std::error_code ec;
  fs::path root = fs::weakly_canonical(vault_root, ec);
  if (ec) return std::nullopt;
  fs::path parent = fs::weakly_canonical(joined.parent_path(), ec);
  if (ec) return std::nullopt;
  auto [r, p] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
  if (r != root.end()) return std::nullopt;
  return joined;
}

void remove_txn_folder(const fs::path& folder, std::string_view what) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) log::warn("[vault::atomic] {} {}: {}", what, folder.string(), os_error(ec).message());
}

// Whether the staged move may have passed its commit point (the rename of the staging copy
// onto the destination). Only then may the source be removed.
bool may_have_committed(const RenameTxnManifest& m, const fs::path& txn_folder) {
  if (m.stage == RenameTxnStage::Swapped) return true;
  if (m.stage == RenameTxnStage::Copied) return false;
  // "swapping", or a manifest without a stage: the rename is what takes the staging copy out
  // of the transaction folder, so while the copy is there the move has not happened.
  fs::path staging = txn_folder / m.dst.filename();
  return m.dst.filename().empty() || !cache::metadata_readable(staging);
}

// Handles one transaction that has a manifest; true when it counts as recovered.
bool recover_one(const fs::path& vault_root, const fs::path& txn_folder,
                 const RenameTxnManifest& m) {
  std::optional<fs::path> src = resolve_inside(vault_root, m.src);
  std::optional<fs::path> dst = resolve_inside(vault_root, m.dst);
  if (!src || !dst) {
    remove_txn_folder(txn_folder, "cleaning up anomalous txn dir");
    return false;
  }
  bool src_exists = cache::metadata_readable(*src);
  bool dst_exists = cache::metadata_readable(*dst);
  bool committed = dst_exists && may_have_committed(m, txn_folder);
  if (!src_exists && !committed) {
    remove_txn_folder(txn_folder, "cleaning up anomalous txn dir");
    return false;
  }
  if (src_exists && committed) {
    std::error_code ec;
    fs::remove_all(*src, ec);
    if (ec) {
      log::warn("[vault::atomic] removing src {} during recovery: {}", src->string(),
                os_error(ec).message());
    }
  }
  remove_txn_folder(txn_folder, "cleaning up txn dir");
  return true;
}

}  // namespace

std::string_view rename_txn_stage_name(RenameTxnStage stage) {
  return kStageNames[static_cast<size_t>(stage)];
}

fs::path rename_txn_dir(const fs::path& vault_root) {
  return vault_root / kVaultHiddenDirName / kRenameTxnDirName;
}

std::string serialize_rename_txn_manifest(const RenameTxnManifest& m) {
  OrderedJson j;
  j["txn_id"] = m.txn_id;
  j["src"] = m.src.string();
  j["dst"] = m.dst.string();
  j["created_at"] = m.created_at;
  if (m.stage) j[kStageField] = rename_txn_stage_name(*m.stage);
  return json::dump(j, 2);
}

Result<RenameTxnManifest> parse_rename_txn_manifest(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) {
    // The strict reader refuses a repeated key; name it as a repeated field of the record.
    Error e = std::move(parsed.error());
    constexpr std::string_view kDuplicateKey = "duplicate key `";
    if (e.message().starts_with(kDuplicateKey)) {
      return fail("duplicate field `{}", e.message().substr(kDuplicateKey.size()));
    }
    return fail(std::move(e));
  }
  const json::Json& v = *parsed;
  std::array<const json::Json*, 4> fields{};
  const json::Json* stage = nullptr;
  if (v.is_object()) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      auto it = v.find(kFields[i]);
      if (it == v.end()) return fail("missing field `{}`", kFields[i]);
      fields[i] = &*it;
    }
    if (auto it = v.find(kStageField); it != v.end()) stage = &*it;
  } else if (v.is_array()) {
    if (v.size() < kFields.size()) {
      return fail("invalid length {}, expected {} with 4 elements", v.size(), kRecord);
    }
    if (v.size() > kFields.size() + 1) {
      return fail("invalid length {}, expected fewer elements in array", v.size());
    }
    for (size_t i = 0; i < kFields.size(); ++i) fields[i] = &v[i];
    if (v.size() > kFields.size()) stage = &v[kFields.size()];
  } else {
    return fail("invalid type: {}, expected {}", describe(v), kRecord);
  }
  return from_fields(fields, stage);
}

Result<size_t> recover_pending_txns(const fs::path& txn_dir) {
  if (!cache::metadata_readable(txn_dir)) return size_t{0};
  fs::path parent = txn_dir.parent_path();
  if (parent.empty()) return fail("rename_txn_dir must be inside .vellumio");
  fs::path vault_root = parent.parent_path();
  if (vault_root.empty()) return fail("rename_txn_dir parent must have a parent (vault root)");

  size_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(txn_dir, ec);
  if (ec) return fail(os_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    fs::file_status st = entry.symlink_status(type_ec);  // a link to a folder is skipped too
    if (type_ec) return fail(os_error(type_ec));
    if (st.type() != fs::file_type::directory) continue;
    fs::path folder = entry.path();
    fs::path manifest_path = folder / kRenameTxnManifestName;
    if (!cache::metadata_readable(manifest_path)) {
      remove_txn_folder(folder, "cleaning up incomplete txn dir");
      continue;
    }
    std::string text = VL_TRY_CTX(cache::read_text_file(manifest_path), "reading manifest {}",
                                  manifest_path.string());
    RenameTxnManifest manifest =
        VL_TRY_CTX(parse_rename_txn_manifest(text), "parsing manifest {}", manifest_path.string());
    if (recover_one(vault_root, folder, manifest)) ++count;
  }
  if (ec) return fail(os_error(ec));
  return count;
}

}  // namespace vellumio::vault
