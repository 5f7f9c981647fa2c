// A routine definition on the command boundary: the JSON form of RoutineFrontmatter that the
// editor sends (`frontmatter` of save_routine and preview_routine_trigger). Its written form,
// which routine drafts and routine views carry, is the declared one (routines/definition.h).
//
// Reading checks shapes only (the rules that tie fields together belong to the routine file
// writer). Keys a record does not name are ignored at every level; the keys of an object are
// visited in ascending byte order of their names and the first value of the wrong shape stops
// the reader, then a missing required key fails ("missing field `id`"; the required keys of the
// definition are looked for in the order id, display_name, trigger). Messages name what was
// found and what the field takes: "invalid type: null, expected a string", "invalid value:
// integer `-5`, expected u32", "unknown variant `x`, expected one of `a`, `b`".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "routines/definition.h"
#include "util/error.h"
#include "util/json.h"

namespace vellumio::routines {

Result<RoutineFrontmatter> routine_frontmatter_from_json(const json::Json& value);

// A trigger kind given as its word (or as a map whose one key is the word, value null).
Result<TriggerKind> trigger_kind_from_json(const json::Json& value);
// A payload part given as its name, or as a map whose one key is the name (value null or {}).
Result<PayloadPart> payload_part_from_json(const json::Json& value);

}  // namespace vellumio::routines
