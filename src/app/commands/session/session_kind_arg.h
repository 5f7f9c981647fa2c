// The session-kind argument of front-end commands: exactly one of the kinds' words, in the
// order the back end lists them. Include only from .cpp files (it pulls in the dispatcher's
// JSON decoding).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "db/session.h"
#include "util/json_fields.h"

namespace vellumio::commands {

inline constexpr std::array kSessionKinds = {
    db::SessionKind::kMeeting, db::SessionKind::kDictation, db::SessionKind::kVoiceMemo,
    db::SessionKind::kRecordedImport, db::SessionKind::kRecording};

struct SessionKindArg {
  db::SessionKind kind;
};

}  // namespace vellumio::commands

namespace vellumio::app {

template <>
struct ArgCodec<commands::SessionKindArg> {
  static Result<commands::SessionKindArg> decode(const json::Json& v) {
    if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
    auto word = v.get<std::string>();
    std::vector<std::string_view> words;
    for (db::SessionKind kind : commands::kSessionKinds) {
      if (db::to_word(kind) == word) return commands::SessionKindArg{kind};
      words.push_back(db::to_word(kind));
    }
    return fail(json::unknown_variant(word, words));
  }
};

}  // namespace vellumio::app
