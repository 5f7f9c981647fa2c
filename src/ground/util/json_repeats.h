// JSON text read with the keys each object repeats noted apart. The strict reader (util/json)
// refuses a repeated key anywhere in a document; records that must refuse only their own
// fields given twice, and ignore members they do not know even when repeated, read through
// this instead and ask per object. Same reader, same messages, same limits as json::parse.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace vellumio::json {

class RepeatedKeys {
 public:
  // True when `object` (a value of the document read with this) named `key` more than once.
  // Objects are told apart by their storage, which stays put while the document lives, also
  // when it is moved.
  bool contains(const Json& object, std::string_view key) const;
  void add(const Json& object, std::string key);

 private:
  std::map<const void*, std::vector<std::string>> keys_;
};

// As parse, but a key repeated within an object is noted in `repeats` instead of failing the
// read; the object keeps the key's last value.
Result<Json> parse_noting_repeats(std::string_view text, RepeatedKeys& repeats);

}  // namespace vellumio::json
