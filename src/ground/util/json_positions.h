// JSON text read with the place of every value kept, for readers whose messages point into the
// text at a value that parsed well but does not fit (json_record.h). Same reader, same grammar
// and messages as json::parse; only repeated keys and the depth limit differ (see below).
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace vellumio::json {

// Byte offsets of a value's first and last byte in the text.
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
};

// Where the values of one document stand. Objects and arrays are found by the value itself
// (their storage stays put while the document lives, also when it is moved); a scalar through
// the object or array that holds it.
class DocumentPositions {
 public:
  struct Member {
    std::string key;
    size_t key_end = 0;  // the key's closing quote
    TextSpan value;
    bool repeat = false;  // the key stood earlier in the same object
  };
  struct Container {
    TextSpan span;                   // from the opening to the closing bracket
    std::vector<Member> members;     // an object's keys in the order of the text, repeats too
    std::vector<TextSpan> elements;  // an array's values
  };

  // The object or array `value` of the document, or nullptr for anything else.
  const Container* find(const Json& value) const;
  TextSpan root;  // the whole top-level value

  // For the reader: starts the entry of the object or array `value`, opened at `begin`.
  Container& open(const Json& value, size_t begin);

 private:
  std::map<const void*, Container> containers_;
};

// Reads like parse, with two differences: a key repeated within an object is listed in
// `positions` (as a member with `repeat` set) and the object keeps its first value, instead of
// failing the read; and an object or array nested more than `max_depth` levels deep fails with
// "recursion limit exceeded" at its opening bracket (the top-level value is level 1).
Result<Json> parse_with_positions(std::string_view text, int max_depth,
                                  DocumentPositions& positions);

// " at line L column C" for the byte at `offset` of `text`: lines from 1, the column counting
// bytes from 1 (at the very end of the text, the column of its last byte).
std::string position_suffix(std::string_view text, size_t offset);

}  // namespace vellumio::json
