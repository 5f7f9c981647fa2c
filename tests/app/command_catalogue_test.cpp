// The dispatcher's registrations against the command catalogue: every registered command has the
// catalogue's mode, argument keys, optional marks and, through the same wire-type notation, its
// parameter and result types. Catalogue commands not registered yet are reported by name.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "catalogue/catalogue.h"
#include "catalogue/json_form.h"
#include "startup/commands.h"

namespace vellumio::app {
namespace {

using catalogue::CommandDescriptor;
using catalogue::ResultKind;
using catalogue::TypeExpr;
using catalogue::TypeKind;

// The catalogue's type in the registrations' notation: a named type is "named" (a text-valued
// enumeration may also be declared as plain text), pointer-sized integers are 64-bit.
nlohmann::json wire_of(const TypeExpr& t) {
  switch (t.kind) {
    case TypeKind::Scalar: {
      std::string name(catalogue::scalar_name(t.scalar));
      if (name == "size") return "uint64";
      if (name == "signed_size") return "int64";
      return name;
    }
    case TypeKind::Optional:
      return {{"optional", wire_of(*t.first)}};
    case TypeKind::List:
      return {{"list", wire_of(*t.first)}};
    case TypeKind::Map:
      return {{"map", nlohmann::json::array({wire_of(*t.first), wire_of(*t.second)})}};
    case TypeKind::Tuple: {
      auto items = nlohmann::json::array();
      for (const TypeExpr* i : t.items) items.push_back(wire_of(*i));
      return {{"tuple", items}};
    }
    case TypeKind::Reference:
    case TypeKind::Record:
    case TypeKind::Enumeration:
      if (t.named->shape == catalogue::ShapeKind::Enumeration &&
          t.named->representation == catalogue::Representation::External)
        return "named-or-text";
      return "named";
  }
  return nullptr;
}

// `declared` (the handler's) matches `described` (the catalogue's): "any" matches everything.
bool matches(const nlohmann::json& declared, const nlohmann::json& described) {
  if (declared == "any") return true;
  if (described == "named-or-text") return declared == "named" || declared == "text";
  if (declared.is_object() && described.is_object()) {
    if (declared.size() != described.size()) return false;
    for (const auto& [k, v] : declared.items())
      if (!described.contains(k) || !matches(v, described[k])) return false;
    return true;
  }
  if (declared.is_array() && described.is_array()) {
    if (declared.size() != described.size()) return false;
    for (size_t i = 0; i < declared.size(); ++i)
      if (!matches(declared[i], described[i])) return false;
    return true;
  }
  return declared == described;
}

struct Catalogue {
  catalogue::TypeRegistry registry;
  std::vector<CommandDescriptor> commands = catalogue::build_command_metadata(registry);
  std::map<std::string_view, const CommandDescriptor*> by_name;
  Catalogue() {
    for (const auto& c : commands) by_name[c.name] = &c;
  }
};

// What differs between one registration and its descriptor, as text; empty when they agree.
std::vector<std::string> differences(const Command& c, const CommandDescriptor& d) {
  std::vector<std::string> out;
  const bool is_async = c.spec.mode == Mode::Async;
  if (is_async != d.is_async)
    out.push_back(std::string("mode ") + (is_async ? "async" : "sync") + ", described " +
                  (d.is_async ? "async" : "sync"));
  std::vector<const ParamSpec*> args;
  for (const auto& p : c.spec.params)
    if (p.kind == ParamKind::Json) args.push_back(&p);
  if (args.size() != d.parameters.size()) {
    out.push_back("takes " + std::to_string(args.size()) + " arguments, described " +
                  std::to_string(d.parameters.size()));
    return out;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const auto& described = d.parameters[i];
    std::string key = catalogue::lower_camel(described.name);
    if (args[i]->key != key) out.push_back("key " + args[i]->key + ", described " + key);
    bool optional = described.type.kind == TypeKind::Optional;
    if (args[i]->optional != optional) out.push_back("key " + key + " optional mark differs");
    auto declared = nlohmann::json::parse(args[i]->wire_type());
    auto want = wire_of(described.type);
    if (!matches(declared, want))
      out.push_back("key " + key + " is " + declared.dump() + ", described " + want.dump());
  }
  if (d.result.kind == ResultKind::None) {
    if (c.spec.result_type && c.spec.result_type() != "{\"tuple\":[]}")
      out.push_back("answers " + c.spec.result_type() + ", described no result");
  } else if (!c.spec.result_type) {
    out.push_back("answers nothing, described a result");
  } else {
    auto declared = nlohmann::json::parse(c.spec.result_type());
    auto want = wire_of(d.result.ok);
    if (!matches(declared, want))
      out.push_back("answers " + declared.dump() + ", described " + want.dump());
  }
  return out;
}

TEST(CommandCatalogueConformance, EveryRegisteredCommandEqualsItsDescriptor) {
  CommandRegistry registry;
  startup::register_all_commands(registry);
  Catalogue cat;

  std::vector<std::string> beyond;
  for (const Command& c : registry.commands()) {
    auto it = cat.by_name.find(c.spec.name);
    if (it == cat.by_name.end()) {
      beyond.push_back(c.spec.name);
      continue;
    }
    for (const auto& d : differences(c, *it->second)) ADD_FAILURE() << c.spec.name << ": " << d;
  }
  std::string unregistered;
  size_t missing = 0;
  for (const auto& d : cat.commands)
    if (!registry.find(d.name)) ++missing, unregistered += " " + std::string(d.name);
  std::cout << "[command catalogue] " << cat.commands.size() - missing << " of "
            << cat.commands.size() << " described commands registered; not yet:" << unregistered
            << "\n";
  // Commands the settings pages add per key are counted apart; they never change the 406.
  std::cout << "[command catalogue] " << beyond.size() << " registered beyond the catalogue\n";
  RecordProperty("unregistered", static_cast<int>(missing));
  RecordProperty("beyond", static_cast<int>(beyond.size()));
}

// The comparison itself, on fixed cases: it must tell a real difference from a declared form
// that carries the same wire value.
TEST(CommandCatalogueConformance, WireTypesMatchOnlyWhatTheWireCarries) {
  struct Case {
    const char* declared;
    const char* described;
    bool match;
  };
  const Case kCases[] = {
      {R"("text")", R"("text")", true},
      {R"("uint32")", R"("uint64")", false},
      {R"({"optional":"text"})", R"("text")", false},
      {R"({"optional":"any"})", R"({"optional":"named"})", true},
      {R"("text")", R"("named-or-text")", true},
      {R"("text")", R"("named")", false},
      {R"({"list":"uint8"})", R"({"list":"uint8"})", true},
      {R"({"map":["text","text"]})", R"({"map":["text","named"]})", false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(matches(nlohmann::json::parse(c.declared), nlohmann::json::parse(c.described)),
              c.match)
        << c.declared << " vs " << c.described;
}

}  // namespace
}  // namespace vellumio::app
