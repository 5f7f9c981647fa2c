// The wire form of a catalogue type: whether a JSON value is one the front-end may receive or
// send for it. Records are objects keyed by their field names in field order, with every field
// that is not optional present; external enumerations are their variants' names; internal ones
// an object with the tag key beside the variant's fields; nullable values may be null; lists
// are arrays and maps objects. The serialisers of the owning areas are checked against it.
#pragma once

#include <string>

#include "catalogue/model.h"
#include "util/json.h"

namespace vellumio::catalogue {

// Empty when `value` has the wire form of `type`; otherwise where and how it departs, as
// "<path>: <what>" (the path in the form `.field[2].key`, "" for the value itself).
std::string wire_form_mismatch(const TypeExpr& type, const json::OrderedJson& value);
std::string wire_form_mismatch(const NamedType& type, const json::OrderedJson& value);

}  // namespace vellumio::catalogue
