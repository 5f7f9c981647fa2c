/*
 * Maps a JSON string to its access class. The string check has to come first, because get_ref
 * throws on a value of another type.
 */
#include "routines/claim.h"

#include <nlohmann/json.hpp>

namespace vellumio::routines {

Result<ToolAccess> read_tool_access(const nlohmann::json& value) {
  if (!value.is_string())
    return fail("invalid type: {}, expected `read` or `write`", value.type_name());
  const auto& s = value.get_ref<const std::string&>();
  if (s == "read") return ToolAccess::kRead;
  if (s == "write") return ToolAccess::kWrite;
  return fail("unknown variant `{}`, expected `read` or `write`", s);
}

}  // namespace vellumio::routines
