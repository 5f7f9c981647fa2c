// The type registry: once-only registration, self-reference through the placeholder, key order
// and the depth limit of flattened types.
#include "catalogue/registry.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vellumio::catalogue {
namespace {

// A list node that refers to itself: `next` is an optional reference to the node.
extern const NamedType kNode;
constexpr TypeExpr kNodeRef = reference(kNode);
constexpr TypeExpr kOptNode = optional(kNodeRef);
constexpr FieldDescription kNodeFields[] = {{"value", scalar(Scalar::Int64)}, {"next", kOptNode}};
constinit const NamedType kNode{"Node",       fnv1a64("test::Node"), " A node.",
                                "node.h:1:1", ShapeKind::Record,     kNodeFields};

TEST(TypeRegistry, DescribesASelfReferentialTypeOnceReferringToItself) {
  TypeRegistry registry;
  TypeExpr ref = register_named_type(registry, kNode);
  EXPECT_EQ(ref.kind, TypeKind::Reference);
  EXPECT_EQ(ref_of(ref).name, "Node");
  EXPECT_EQ(ref_of(ref).identity, fnv1a64("test::Node"));
  ASSERT_EQ(registry.size(), 1u);
  const NamedTypeDescription* d = registry.find("Node", kNode.identity);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->fields[1].type.first->named, &kNode);

  // Again: nothing added, an equal reference.
  TypeExpr again = register_named_type(registry, kNode);
  EXPECT_TRUE(again == ref);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.completion_order().size(), 1u);
}

TEST(TypeRegistry, OrdersKeysByNameBytesThenIdentity) {
  const NamedType kTypes[] = {
      {"B", 1}, {"Abc", 7}, {"Ab", 9}, {"Ab", 3}, {"a", 0}, {"Ab", 0xffffffffffffffffull},
  };
  TypeRegistry registry;
  for (const auto& t : kTypes) (void)register_named_type(registry, t);
  std::vector<std::pair<std::string_view, uint64_t>> keys;
  for (const auto& [key, entry] : registry.entries()) keys.emplace_back(key.name, key.identity);
  const std::vector<std::pair<std::string_view, uint64_t>> kExpected = {
      {"Ab", 3}, {"Ab", 9}, {"Ab", 0xffffffffffffffffull}, {"Abc", 7}, {"B", 1}, {"a", 0}};
  EXPECT_EQ(keys, kExpected);
  // Two distinct records may share a name; each keeps its own entry.
  EXPECT_EQ(registry.find("Ab", 9), &kTypes[2]);
  EXPECT_EQ(registry.find("Ab", 3), &kTypes[3]);
}

// A chain of records, each holding the next one flattened: depth = the number of flattened
// expansions inside each other when the first is described.
class FlattenChain {
 public:
  explicit FlattenChain(size_t depth) : types_(depth + 1), fields_(depth + 1) {
    for (size_t i = 0; i <= depth; ++i) names_.push_back("Level" + std::to_string(i));
    for (size_t i = 0; i <= depth; ++i) {
      if (i < depth) {
        fields_[i] = FieldDescription{"inner", inline_record(types_[i + 1]), false, true, ""};
      } else {
        fields_[i] = FieldDescription{"leaf", scalar(Scalar::Boolean)};
      }
      types_[i] = NamedType{
          names_[i],     fnv1a64(names_[i]), "",
          "chain.h:1:1", ShapeKind::Record,  std::span<const FieldDescription>(&fields_[i], 1)};
    }
  }
  const NamedType& top() const { return types_.front(); }

 private:
  std::vector<std::string> names_;
  std::vector<NamedType> types_;
  std::vector<FieldDescription> fields_;
};

TEST(TypeRegistry, ExpandsTwentyFiveFlattenedLevels) {
  FlattenChain chain(25);
  TypeRegistry registry;
  (void)register_named_type(registry, chain.top());
  // Only the top type is named; the flattened ones are expanded in place.
  EXPECT_EQ(registry.size(), 1u);
}

TEST(TypeRegistryDeathTest, EndsTheProgramBeyondTwentyFiveFlattenedLevels) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FlattenChain chain(26);
  EXPECT_DEATH(
      {
        TypeRegistry registry;
        (void)register_named_type(registry, chain.top());
      },
      "flattened types nest deeper than 25 at `Level26`");
}

}  // namespace
}  // namespace vellumio::catalogue
