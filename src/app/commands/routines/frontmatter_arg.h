// The routine definition's arguments of the routine and webhook commands (`frontmatter`, a
// trigger kind, payload parts), decoded by the definition's JSON reader; the dispatcher wraps its
// message ("invalid args `frontmatter` for command `<name>`: <message>"). Include only in .cpp
// files: it pulls in the command templates.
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

template <>
struct ArgCodec<routines::TriggerKind> {
  static Result<routines::TriggerKind> decode(const json::Json& v) {
    return routines::trigger_kind_from_json(v);
  }
};

template <>
struct ArgCodec<routines::PayloadPart> {
  static Result<routines::PayloadPart> decode(const json::Json& v) {
    return routines::payload_part_from_json(v);
  }
};

}  // namespace vellumio::app
