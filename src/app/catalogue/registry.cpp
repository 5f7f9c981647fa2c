/*
 * Fills the registry by walking type expressions depth first. Registration and description call
 * each other: a reference leads to registration, which describes the shape's fields, whose types
 * may lead to further references. A shape given in place gets no entry from this walk, but the
 * named types it refers to do.
 */
#include "catalogue/registry.h"

#include <cstdio>
#include <cstdlib>

namespace vellumio::catalogue {

namespace {

void describe_fields(TypeRegistry& registry, std::span<const FieldDescription> fields) {
  for (const auto& f : fields) describe_type(registry, f.type);
}

void describe_shape(TypeRegistry& registry, const NamedType& type) {
  describe_fields(registry, type.fields);
  for (const auto& v : type.variants) describe_fields(registry, v.fields);
}

}  // namespace

const NamedTypeDescription* TypeRegistry::find(std::string_view name, uint64_t identity) const {
  auto it = entries_.find(TypeKey{name, identity});
  return it == entries_.end() ? nullptr : it->second;
}

const NamedTypeDescription* TypeRegistry::find(std::string_view name) const {
  // Identity 0 is the lowest there is, so this lands on the name's first entry if the name has
  // one.
  auto it = entries_.lower_bound(TypeKey{name, 0});
  return it != entries_.end() && it->first.name == name ? it->second : nullptr;
}

TypeExpr register_named_type(TypeRegistry& registry, const NamedType& type) {
  TypeKey key{type.name, type.identity};
  // The key goes in before the fields are walked, so a type reached again through its own fields
  // finds it and the recursion ends. If a folder type holds a note type that refers back to it,
  // the note is finished first, then the folder.
  auto [it, inserted] = registry.entries_.try_emplace(key, nullptr);
  if (inserted) {
    describe_shape(registry, type);
    // The map's nodes are stable: `it` still names the placeholder.
    it->second = &type;
    registry.completed_.push_back(key);
  }
  return reference(type);
}

void describe_type(TypeRegistry& registry, const TypeExpr& type) {
  switch (type.kind) {
    case TypeKind::Scalar:
      return;
    case TypeKind::Optional:
    case TypeKind::List:
      return describe_type(registry, *type.first);
    case TypeKind::Map:
      describe_type(registry, *type.first);
      return describe_type(registry, *type.second);
    case TypeKind::Tuple:
      for (const TypeExpr* t : type.items) describe_type(registry, *t);
      return;
    case TypeKind::Reference:
      (void)register_named_type(registry, *type.named);
      return;
    case TypeKind::Record:
    case TypeKind::Enumeration: {
      auto& stack = registry.expansion_;
      // Shapes given in place have no placeholder to stop at, so the open ones are counted: 25
      // inside each other pass, the 26th ends the program.
      stack.push_back(TypeKey{type.named->name, type.named->identity});
      if (stack.size() > TypeRegistry::kMaxExpansionDepth) {
        std::fprintf(stderr, "command catalogue: flattened types nest deeper than %zu at `%.*s`\n",
                     TypeRegistry::kMaxExpansionDepth, static_cast<int>(type.named->name.size()),
                     type.named->name.data());
        std::abort();
      }
      describe_shape(registry, *type.named);
      stack.pop_back();
      return;
    }
  }
}

}  // namespace vellumio::catalogue
