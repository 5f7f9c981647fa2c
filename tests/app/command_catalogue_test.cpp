// The dispatcher's registrations against the command catalogue: every registered command has the
// catalogue's mode, argument keys, optional marks and, through the same wire-type notation, its
// parameter and result types. Catalogue commands not registered yet are reported by name. The
// settings record the program sends is also checked against its description, key by key.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "catalogue/catalogue.h"
#include "catalogue/json_form.h"
#include "catalogue/named_types.h"
#include "settings/app_settings.h"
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
  // Commands the settings pages add per key are counted apart; they never change the 408.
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

// Where the wire form `v` departs from the description `t`, one text per departure. Records
// must carry exactly the described keys in the described order (the settings writer leaves out
// no key, even one a reader may go without); enumerations must hold a described variant.
void departures(const nlohmann::ordered_json& v, const TypeExpr& t, const std::string& at,
                std::vector<std::string>& out);

void record_departures(const nlohmann::ordered_json& v,
                       std::span<const catalogue::FieldDescription> fields, const std::string& at,
                       std::vector<std::string>& out) {
  if (!v.is_object()) return out.push_back(at + ": not an object");
  std::vector<std::string> keys;
  for (const auto& [k, x] : v.items()) keys.push_back(k);
  size_t next = 0;
  for (const auto& f : fields) {
    if (next < keys.size() && keys[next] == f.name) {
      departures(v[keys[next]], f.type, at + "." + keys[next], out);
      ++next;
    } else {
      out.push_back(at + ": key " + std::string(f.name) + " missing or out of place");
    }
  }
  for (; next < keys.size(); ++next) out.push_back(at + ": key " + keys[next] + " not described");
}

void departures(const nlohmann::ordered_json& v, const TypeExpr& t, const std::string& at,
                std::vector<std::string>& out) {
  using catalogue::Scalar;
  switch (t.kind) {
    case TypeKind::Scalar:
      switch (t.scalar) {
        case Scalar::Text:
          if (!v.is_string()) out.push_back(at + ": not text");
          return;
        case Scalar::Boolean:
          if (!v.is_boolean()) out.push_back(at + ": not a boolean");
          return;
        case Scalar::Float32:
        case Scalar::Float64:
          if (!v.is_number()) out.push_back(at + ": not a number");
          return;
        default:
          if (!v.is_number_integer()) out.push_back(at + ": not an integer");
          return;
      }
    case TypeKind::Optional:
      if (!v.is_null()) departures(v, *t.first, at, out);
      return;
    case TypeKind::List:
      if (!v.is_array()) return out.push_back(at + ": not a list");
      for (size_t i = 0; i < v.size(); ++i)
        departures(v[i], *t.first, at + "[" + std::to_string(i) + "]", out);
      return;
    case TypeKind::Map:
      if (!v.is_object()) return out.push_back(at + ": not a map");
      for (const auto& [k, x] : v.items()) departures(x, *t.second, at + "[" + k + "]", out);
      return;
    case TypeKind::Tuple:
      if (!v.is_array() || v.size() != t.items.size()) out.push_back(at + ": not the tuple");
      return;
    case TypeKind::Reference:
    case TypeKind::Record:
    case TypeKind::Enumeration:
      break;
  }
  const catalogue::NamedType& n = *t.named;
  if (n.shape == catalogue::ShapeKind::Record) return record_departures(v, n.fields, at, out);
  if (n.representation != catalogue::Representation::External)
    return;  // none of the settings' enumerations is tagged
  for (const auto& variant : n.variants)
    if (variant.fields.empty() && v == variant.name) return;
  out.push_back(at + ": " + v.dump() + " is no variant of " + std::string(n.name));
}

// The settings record as the program sends it follows the catalogue's description of
// `AppSettings` (and of the records nested in it), so a field added to the record without its
// description, or described in another place, is caught here.
TEST(CommandCatalogueConformance, TheSettingsRecordOnTheWireFollowsItsDescription) {
  const auto& described = catalogue::types::AppSettings.fields;
  const auto keys = settings::settings_field_keys();
  ASSERT_EQ(described.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(described[i].name, keys[i]) << i;

  std::string wire;
  settings::get_default_settings().serialize(wire);
  const auto sent = nlohmann::ordered_json::parse(wire);
  std::vector<std::string> out;
  record_departures(sent, described, "AppSettings", out);
  for (const auto& d : out) ADD_FAILURE() << d;

  // A record missing one key, or carrying one more, is reported.
  auto short_one = sent;
  short_one.erase("pro_cloud_default_applied");
  short_one["unknown_setting"] = true;
  out.clear();
  record_departures(short_one, described, "AppSettings", out);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "AppSettings: key pro_cloud_default_applied missing or out of place",
                     "AppSettings: key unknown_setting not described"}));
}

}  // namespace
}  // namespace vellumio::app
