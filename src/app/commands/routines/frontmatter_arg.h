// The `frontmatter` argument of the routine commands, decoded by the routine definition's JSON
// reader; the dispatcher wraps its message ("invalid args `frontmatter` for command `<name>`:
// <message>"). Include only in .cpp files: it pulls in the command templates.
#pragma once

#include "app/command.h"
#include "commands/routines/definition_json.h"

namespace vellumio::app {

template <>
struct ArgCodec<routines::RoutineFrontmatter> {
  static Result<routines::RoutineFrontmatter> decode(const json::Json& v) {
    return routines::routine_frontmatter_from_json(v);
  }
};

}  // namespace vellumio::app
