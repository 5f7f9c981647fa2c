/*
 * Turns the catalogue's constant descriptions into JSON values and then into text, one document to
 * a line. Type expressions are walked recursively; a named type met on the way is written as a
 * reference by name and identity, while a shape given in place is spelled out by the same helper
 * that writes the registry's own entries. The functions share no state, and the order in which
 * they assign keys is the order of the output.
 */
#include "catalogue/json_form.h"

#include <nlohmann/json.hpp>

namespace vellumio::catalogue {

namespace {

json::OrderedJson deprecation_json(const Deprecation& d) {
  // Both arms are made JSON explicitly because a text and a null pointer have no common type; an
  // absent note shows as null and its key stays present.
  return d ? json::OrderedJson(*d) : json::OrderedJson(nullptr);
}

json::OrderedJson generics_json(const NamedType& t) {
  auto out = json::OrderedJson::array();
  for (auto g : t.generics) out.push_back(g);
  return out;
}

json::OrderedJson field_json(const FieldDescription& f) {
  json::OrderedJson j;
  j["name"] = f.name;
  j["type"] = to_json(f.type);
  j["optional"] = f.optional;
  j["flatten"] = f.flatten;
  j["documentation"] = f.documentation;
  j["deprecation"] = deprecation_json(f.deprecation);
  return j;
}

json::OrderedJson fields_json(std::span<const FieldDescription> fields) {
  auto out = json::OrderedJson::array();
  for (const auto& f : fields) out.push_back(field_json(f));
  return out;
}

std::string_view representation_name(Representation r) {
  switch (r) {
    case Representation::External:
      return "external";
    case Representation::Internal:
      return "internal";
    case Representation::Untagged:
      return "untagged";
    case Representation::Adjacent:
      return "adjacent";
  }
  // Reached only by a value outside the four enumerators, which thereby still gets a defined
  // answer.
  return "external";
}

json::OrderedJson shape_json(const NamedType& t) {
  json::OrderedJson body;
  body["name"] = t.name;
  body["generics"] = generics_json(t);
  if (t.shape == ShapeKind::Record) {
    body["fields"] = fields_json(t.fields);
    return json::OrderedJson{{"record", std::move(body)}};
  }
  json::OrderedJson repr;
  repr["kind"] = representation_name(t.representation);
  // An empty tag or content leaves its key out: an internal enumeration tagged by "type" gives
  // {"kind":"internal","tag":"type"}, a plain external one just {"kind":"external"}.
  if (!t.tag.empty()) repr["tag"] = t.tag;
  if (!t.content.empty()) repr["content"] = t.content;
  body["representation"] = std::move(repr);
  auto variants = json::OrderedJson::array();
  for (const auto& v : t.variants) {
    json::OrderedJson j;
    j["name"] = v.name;
    j["documentation"] = v.documentation;
    j["deprecation"] = deprecation_json(v.deprecation);
    j["skip"] = v.skip;
    if (!v.fields.empty()) j["fields"] = fields_json(v.fields);
    variants.push_back(std::move(j));
  }
  body["variants"] = std::move(variants);
  return json::OrderedJson{{"enum", std::move(body)}};
}

}  // namespace

json::OrderedJson to_json(const TypeExpr& type) {
  switch (type.kind) {
    case TypeKind::Scalar:
      return scalar_name(type.scalar);
    case TypeKind::Optional:
      return json::OrderedJson{{"optional", to_json(*type.first)}};
    case TypeKind::List:
      return json::OrderedJson{{"list", to_json(*type.first)}};
    case TypeKind::Map:
      // array() states the two-element array outright instead of leaving the braces for the
      // library to interpret; a map of text to text gives {"map":["text","text"]}.
      return json::OrderedJson{
          {"map", json::OrderedJson::array({to_json(*type.first), to_json(*type.second)})}};
    case TypeKind::Tuple: {
      auto items = json::OrderedJson::array();
      for (const TypeExpr* t : type.items) items.push_back(to_json(*t));
      return json::OrderedJson{{"tuple", std::move(items)}};
    }
    // The walk stops here, so a type that mentions itself yields finite output; the shape stands
    // under the same name and identity in the types' own lines.
    case TypeKind::Reference: {
      json::OrderedJson j;
      j["ref"] = type.named->name;
      j["identity"] = type.named->identity;
      return j;
    }
    case TypeKind::Record:
    case TypeKind::Enumeration:
      return shape_json(*type.named);
  }
  return nullptr;
}

json::OrderedJson to_json(const CommandResult& result) {
  json::OrderedJson j;
  switch (result.kind) {
    case ResultKind::None:
      j["kind"] = "none";
      break;
    case ResultKind::Value:
      j["kind"] = "value";
      j["type"] = to_json(result.ok);
      break;
    case ResultKind::SuccessOrError:
      j["kind"] = "success_or_error";
      j["ok"] = to_json(result.ok);
      j["err"] = to_json(result.err);
      break;
  }
  return j;
}

json::OrderedJson to_json(const CommandDescriptor& command) {
  json::OrderedJson j;
  j["is_async"] = command.is_async;
  j["name"] = command.name;
  auto params = json::OrderedJson::array();
  // `handler_parameters`, which also lists the injected ones, stays out of this form.
  for (const auto& p : command.parameters) {
    json::OrderedJson pj;
    pj["name"] = p.name;
    pj["type"] = to_json(p.type);
    params.push_back(std::move(pj));
  }
  j["parameters"] = std::move(params);
  j["result"] = to_json(command.result);
  j["documentation"] = command.documentation;
  return j;
}

json::OrderedJson to_json(const NamedTypeDescription& type) {
  json::OrderedJson j;
  j["name"] = type.name;
  j["identity"] = type.identity;
  j["documentation"] = type.documentation;
  j["deprecation"] = deprecation_json(type.deprecation);
  j["declared_at"] = type.declared_at;
  j["shape"] = shape_json(type);
  return j;
}

std::string commands_lines(std::span<const CommandDescriptor> commands) {
  std::string out;
  for (const auto& c : commands) out += json::dump(to_json(c)) + "\n";
  return out;
}

std::string types_lines(const TypeRegistry& registry) {
  std::string out;
  // The map's order, name then identity, makes the lines independent of the order of registration;
  // an entry that is still a placeholder is null and is passed over.
  for (const auto& [key, entry] : registry.entries())
    if (entry) out += json::dump(to_json(*entry)) + "\n";
  return out;
}

}  // namespace vellumio::catalogue
