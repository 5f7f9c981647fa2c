// The registry of named types that the catalogue fills while it describes the commands.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/model.h"

namespace vellumio::catalogue {

// Key order: the name as bytes (a prefix first), then the identity as an unsigned number.
struct TypeKey {
  std::string_view name;
  uint64_t identity = 0;
  auto operator<=>(const TypeKey&) const = default;
};

class TypeRegistry {
 public:
  // Expanding flattened types deeper than this ends the program.
  static constexpr size_t kMaxExpansionDepth = 25;

  // Null while the type's description is being built (a placeholder).
  using Entry = const NamedTypeDescription*;

  const std::map<TypeKey, Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  // The finished description under the key, or null (absent or still a placeholder).
  const NamedTypeDescription* find(std::string_view name, uint64_t identity) const;
  const NamedTypeDescription* find(std::string_view name) const;  // the first of that name
  bool operator==(const TypeRegistry& o) const { return entries_ == o.entries_; }
  // The keys in the order their descriptions were finished: a type's fields' types come before
  // the type itself.
  const std::vector<TypeKey>& completion_order() const { return completed_; }

 private:
  friend TypeExpr register_named_type(TypeRegistry&, const NamedType&);
  friend void describe_type(TypeRegistry&, const TypeExpr&);
  std::map<TypeKey, Entry> entries_;
  std::vector<TypeKey> expansion_;
  std::vector<TypeKey> completed_;
};

// Makes sure `type`'s description is in the registry (registering every named type it mentions
// first, once) and returns the reference to it. A type that mentions itself meets its own
// placeholder and receives the reference.
TypeExpr register_named_type(TypeRegistry& registry, const NamedType& type);

// Registers every named type that `type` mentions; expands an inline record or enumeration in
// place (at most kMaxExpansionDepth inside each other, else the program ends).
void describe_type(TypeRegistry& registry, const TypeExpr& type);

}  // namespace vellumio::catalogue
