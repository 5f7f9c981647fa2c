#include "catalogue/typescript.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

namespace vellumio::catalogue {

namespace {

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool is_identifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::ranges::all_of(s, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  });
}

std::string member_key(std::string_view name) {
  return is_identifier(name) ? std::string(name) : quoted(name);
}

// A doc text as a doc comment at `indent`; nothing for an empty text. A "*/" inside the text
// would end the comment early, so it is broken up.
std::string doc_comment(std::string_view doc, std::string_view indent) {
  if (doc.empty()) return "";
  std::string out = std::string(indent) + "/**\n";
  size_t at = 0;
  while (true) {
    size_t end = doc.find('\n', at);
    std::string line(doc.substr(at, end == std::string_view::npos ? doc.npos : end - at));
    for (size_t p; (p = line.find("*/")) != std::string::npos;) line.replace(p, 2, "*\\/");
    out += std::string(indent) + " *" + line + "\n";
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out + std::string(indent) + " */\n";
}

std::string ts_type(const TypeExpr& t);

std::string member(const FieldDescription& f) {
  return member_key(f.name) + (f.optional ? "?: " : ": ") + ts_type(f.type) + ";";
}

// `{ a: T; b?: U }` on one line, with `lead` members (a tag) first.
std::string inline_object(std::span<const FieldDescription> fields, const std::string& lead = "") {
  const std::vector<const FieldDescription*> members = object_members(fields);
  std::string out = "{" + (lead.empty() ? "" : " " + lead);
  for (const auto* f : members) out += " " + member(*f);
  return out + " }";
}

std::string variant_shape(const NamedType& n, const VariantDescription& v) {
  switch (n.representation) {
    case Representation::External:
      return v.fields.empty() ? quoted(v.name)
                              : "{ " + member_key(v.name) + ": " + inline_object(v.fields) + " }";
    case Representation::Internal:
      return inline_object(v.fields, member_key(n.tag) + ": " + quoted(v.name) + ";");
    case Representation::Adjacent:
      return "{ " + member_key(n.tag) + ": " + quoted(v.name) + ";" +
             (v.fields.empty()
                  ? ""
                  : " " + member_key(n.content) + ": " + inline_object(v.fields) + ";") +
             " }";
    case Representation::Untagged:
      if (is_newtype_variant(v)) return ts_type(v.fields[0].type);
      return v.fields.empty() ? "null" : inline_object(v.fields);
  }
  return "never";
}

std::string enumeration_union(const NamedType& n) {
  std::string out;
  for (const auto& v : n.variants) {
    if (v.skip) continue;
    out += (out.empty() ? "" : " | ") + variant_shape(n, v);
  }
  return out.empty() ? "never" : out;
}

std::string ts_type(const TypeExpr& t) {
  switch (t.kind) {
    case TypeKind::Scalar:
      switch (t.scalar) {
        case Scalar::Boolean:
          return "boolean";
        case Scalar::Text:
        case Scalar::Character:
          return "string";
        default:
          return "number";
      }
    case TypeKind::Optional:
      return ts_type(*t.first) + " | null";
    case TypeKind::List: {
      auto inner = ts_type(*t.first);
      return (inner.find(' ') == std::string::npos ? inner : "(" + inner + ")") + "[]";
    }
    case TypeKind::Map:
      return "Partial<Record<" + ts_type(*t.first) + ", " + ts_type(*t.second) + ">>";
    case TypeKind::Tuple: {
      if (t.items.empty()) return "null";
      std::string out = "[";
      for (size_t i = 0; i < t.items.size(); ++i) out += (i ? ", " : "") + ts_type(*t.items[i]);
      return out + "]";
    }
    case TypeKind::Reference:
      return std::string(t.named->name);
    case TypeKind::Record:
      return inline_object(t.named->fields);
    case TypeKind::Enumeration:
      return "(" + enumeration_union(*t.named) + ")";
  }
  return "unknown";
}

std::string declaration(const NamedType& n) {
  std::string out = doc_comment(n.documentation, "");
  const std::string name(n.name);
  if (n.shape == ShapeKind::Record) {
    const std::vector<const FieldDescription*> members = object_members(n.fields);
    if (members.empty()) return out + "export type " + name + " = Record<string, never>;\n";
    out += "export interface " + name + " {\n";
    for (const auto* f : members)
      out += doc_comment(f->documentation, "  ") + "  " + member(*f) + "\n";
    return out + "}\n";
  }
  if (n.representation == Representation::External &&
      std::ranges::all_of(n.variants, [](const auto& v) { return v.fields.empty(); })) {
    // One variant a line, each under its own doc text.
    out += "export type " + name + " =\n";
    bool first = true;
    for (const auto& v : n.variants) {
      if (v.skip) continue;
      out += doc_comment(v.documentation, "  ") + "  | " + quoted(v.name) + "\n";
      first = false;
    }
    if (first) out += "  never\n";
    return out.substr(0, out.size() - 1) + ";\n";
  }
  out += "export type " + name + " =\n";
  bool first = true;
  for (const auto& v : n.variants) {
    if (v.skip) continue;
    out += doc_comment(v.documentation, "  ") + "  | " + variant_shape(n, v) + "\n";
    first = false;
  }
  if (first) out += "  never\n";
  return out.substr(0, out.size() - 1) + ";\n";
}

// Every named type a type expression mentions by name.
void referenced(const TypeExpr& t, std::set<std::string_view>& out) {
  if (t.kind == TypeKind::Reference) out.insert(t.named->name);
  if (t.first) referenced(*t.first, out);
  if (t.second) referenced(*t.second, out);
  for (const TypeExpr* i : t.items) referenced(*i, out);
  if (t.kind == TypeKind::Record || t.kind == TypeKind::Enumeration) {
    for (const auto& f : t.named->fields) referenced(f.type, out);
    for (const auto& v : t.named->variants)
      for (const auto& f : v.fields) referenced(f.type, out);
  }
}

// A parameter's name in the generated source; the argument object's key stays the camelCase name.
std::string local_name(const std::string& key) {
  static constexpr std::array<std::string_view, 12> kReserved = {
      "default", "function", "new", "delete", "class", "switch",
      "case",    "var",      "let", "const",  "in",    "interface"};
  return std::ranges::find(kReserved, key) != kReserved.end() ? key + "_" : key;
}

}  // namespace

std::string typescript_types(const TypeRegistry& registry) {
  std::string out =
      "// The named types that cross the command boundary, generated by `vellumio-catalogue "
      "typescript-types`.\n"
      "// Do not edit: `./dev gen` writes this file from the back end's catalogue.\n";
  for (const auto& [key, entry] : registry.entries())
    if (entry) out += "\n" + declaration(*entry);
  return out;
}

namespace {

// The import of every named type in `used` that the registry holds, from "./types".
std::string type_imports(const std::set<std::string_view>& used, const TypeRegistry& registry) {
  std::string imports;
  for (auto name : used) {
    bool known = false;
    for (const auto& [key, entry] : registry.entries()) known = known || key.name == name;
    if (known) imports += "  " + std::string(name) + ",\n";
  }
  return imports.empty() ? "" : "import type {\n" + imports + "} from \"./types\";\n\n";
}

}  // namespace

std::string typescript_events(std::span<const EventRow> events, const TypeRegistry& registry) {
  std::set<std::string_view> used;
  for (const auto& e : events) referenced(e.payload, used);
  std::string out =
      "// The events the pages hear and send, with their payloads, generated by "
      "`vellumio-catalogue typescript-events`.\n"
      "// Do not edit: `./dev gen` writes this file from the back end's catalogue.\n";
  out += type_imports(used, registry);
  out += "export interface EventPayloads {\n";
  for (const auto& e : events)
    out += doc_comment(e.documentation, "  ") + "  " + quoted(e.name) + ": " + ts_type(e.payload) +
           ";\n";
  out +=
      "}\n\n"
      "export type EventName = keyof EventPayloads;\n";
  return out;
}

std::string typescript_plugins(std::span<const PluginRow> plugins, const TypeRegistry& registry) {
  std::set<std::string_view> used;
  for (const auto& p : plugins) {
    if (p.arguments) used.insert(p.arguments->name);
    referenced(p.answer, used);
  }
  std::string out =
      "// The shell plugin commands the pages call, generated by `vellumio-catalogue "
      "typescript-plugins`.\n"
      "// Do not edit: `./dev gen` writes this file from the back end's catalogue.\n";
  out += type_imports(used, registry);
  out +=
      "export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;\n\n"
      "// One method per plugin command: it resolves with the plugin's answer and rejects with "
      "its\n"
      "// refusal.\n"
      "export function makePlugins(invoke: Invoke) {\n"
      "  return {\n";
  for (const auto& p : plugins) {
    const std::string answer = ts_type(p.answer);
    const std::string args =
        p.arguments ? "args: " + std::string(p.arguments->name) : std::string();
    const std::string call = "invoke(" + quoted(p.key) +
                             (p.arguments ? ", args as unknown as Record<string, unknown>" : "") +
                             ")";
    out += doc_comment(p.documentation, "    ") + "    async " + plugin_method_name(p.key) + "(" +
           args + "): Promise<" + answer + "> {\n      return (await " + call + ") as " + answer +
           ";\n    },\n";
  }
  out += "  };\n}\n";
  return out;
}

std::string typescript_bindings(std::span<const CommandDescriptor> commands,
                                const TypeRegistry& registry) {
  std::set<std::string_view> used;
  for (const auto& c : commands) {
    for (const auto& p : c.parameters) referenced(p.type, used);
    if (c.result.kind != ResultKind::None) referenced(c.result.ok, used);
  }
  std::string out =
      "// The typed command object, generated by `vellumio-catalogue typescript`.\n"
      "// Do not edit: `./dev gen` writes this file from the back end's catalogue.\n";
  out += type_imports(used, registry);
  out +=
      "export type Result<T> = { status: \"ok\"; data: T } | { status: \"error\"; error: string "
      "};\n"
      "export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;\n";
  // The commands whose methods hand back the handler's result itself: no envelope, and any
  // failure rejects the promise.
  out +=
      "\n// The commands whose methods return the handler's result itself rather than the "
      "ok/error\n"
      "// envelope; any failure of theirs, the handler's error included, rejects the promise.\n"
      "export const nonWrappingCommands = [\n";
  for (const auto& c : commands)
    if (c.result.kind != ResultKind::SuccessOrError) out += "  " + quoted(c.name) + ",\n";
  out +=
      "] as const;\n"
      "export type NonWrappingCommand = (typeof nonWrappingCommands)[number];\n";
  out +=
      "\nasync function settle<T>(call: Promise<unknown>): Promise<Result<T>> {\n"
      "  try {\n"
      "    return { status: \"ok\", data: (await call) as T };\n"
      "  } catch (e) {\n"
      "    if (typeof e === \"string\") return { status: \"error\", error: e };\n"
      "    if (e instanceof Error) throw e;\n"
      "    return { status: \"error\", error: JSON.stringify(e) ?? String(e) };\n"
      "  }\n"
      "}\n\n"
      "export function makeCommands(invoke: Invoke) {\n"
      "  return {\n";
  for (const auto& c : commands) {
    std::string params, keys;
    for (const auto& p : c.parameters) {
      auto key = lower_camel(p.name);
      auto local = local_name(key);
      params += (params.empty() ? "" : ", ") + local + ": " + ts_type(p.type);
      keys += (keys.empty() ? "" : ", ") + (local == key ? key : key + ": " + local);
    }
    std::string call =
        "invoke(" + quoted(c.name) + (keys.empty() ? "" : ", { " + keys + " }") + ")";
    std::string method = doc_comment(c.documentation, "    ") + "    async " + lower_camel(c.name) +
                         "(" + params + ")";
    switch (c.result.kind) {
      case ResultKind::None:
        out += method + ": Promise<void> {\n      await " + call + ";\n    },\n";
        break;
      case ResultKind::Value: {
        auto t = ts_type(c.result.ok);
        out += method + ": Promise<" + t + "> {\n      return (await " + call + ") as " + t +
               ";\n    },\n";
        break;
      }
      case ResultKind::SuccessOrError: {
        auto t = ts_type(c.result.ok);
        out += method + ": Promise<Result<" + t + ">> {\n      return settle<" + t + ">(" + call +
               ");\n    },\n";
        break;
      }
    }
  }
  out += "  };\n}\n";
  return out;
}

}  // namespace vellumio::catalogue
