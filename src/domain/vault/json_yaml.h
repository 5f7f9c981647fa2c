// JSON values as the YAML reader sees them, and nested YAML values as JSON, so that a record
// read from JSON shares the YAML readers and their messages, and JSON kept inside a YAML file
// (a template's reply schema) survives the round trip.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"
#include "util/yaml.h"

namespace vellumio::vault {

// Objects keep their member order; numbers keep integer, unsigned and float apart.
yaml::Node json_to_yaml(const nlohmann::json& value);
yaml::Node json_to_yaml(const nlohmann::ordered_json& value);

// Scalars by their resolved core type (null, boolean, integer, float, text); mappings keep
// their key order. Fails on a mapping key that is not a scalar.
Result<nlohmann::ordered_json> yaml_to_json(const yaml::Node& node);

}  // namespace vellumio::vault
