#include "vault/json_yaml.h"

#include <nlohmann/json.hpp>

namespace vellumio::vault {
namespace {

using yaml::Node;

template <class J>
Node to_node(const J& v) {
  switch (v.type()) {
    case J::value_t::object: {
      Node map = Node::mapping();
      for (const auto& [key, item] : v.items()) map.append(std::string(key), to_node(item));
      return map;
    }
    case J::value_t::array: {
      Node seq = Node::sequence();
      for (const auto& item : v) seq.push_back(to_node(item));
      return seq;
    }
    case J::value_t::string:
      return Node::string(v.template get<std::string>());
    case J::value_t::boolean:
      return Node::boolean(v.template get<bool>());
    case J::value_t::number_integer:
      return Node::integer(v.template get<int64_t>());
    case J::value_t::number_unsigned:
      return Node::unsigned_integer(v.template get<uint64_t>());
    case J::value_t::number_float:
      return Node::floating(v.template get<double>());
    default:
      return Node::null();
  }
}

}  // namespace

Node json_to_yaml(const nlohmann::json& value) { return to_node(value); }
Node json_to_yaml(const nlohmann::ordered_json& value) { return to_node(value); }

Result<nlohmann::ordered_json> yaml_to_json(const Node& n) {
  using J = nlohmann::ordered_json;
  if (n.is_mapping()) {
    J obj = J::object();
    for (const auto& e : n.entries()) {
      if (!e.key.is_scalar()) return fail(yaml::invalid_type(e.key, "a string key"));
      obj[e.key.text()] = VL_TRY(yaml_to_json(e.value));
    }
    return obj;
  }
  if (n.is_sequence()) {
    J arr = J::array();
    for (const auto& item : n.items()) arr.push_back(VL_TRY(yaml_to_json(item)));
    return arr;
  }
  switch (n.type()) {
    case yaml::ScalarType::Null:
      return J(nullptr);
    case yaml::ScalarType::Bool:
      return J(*n.as_bool());
    case yaml::ScalarType::Int:
      if (auto i = n.as_i64()) return J(*i);
      return J(*n.as_u64());
    case yaml::ScalarType::Float:
      return J(*n.as_f64());
    case yaml::ScalarType::String:
      break;
  }
  return J(n.text());
}

}  // namespace vellumio::vault
