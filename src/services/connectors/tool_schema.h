// One action of a connector toolkit as the product's cloud describes it.
#pragma once

#include <string>

namespace vellumio::connectors {

struct ConnectorToolSchema {
  std::string slug;  // the action's identifier, what a tool call executes
  std::string name;  // human-readable
  std::string description;
  // The JSON Schema of the action's arguments as the cloud sent it, as compact JSON text (any
  // JSON value; "null" when the cloud sent null).
  std::string input_parameters = "null";

  bool operator==(const ConnectorToolSchema&) const = default;
};

}  // namespace vellumio::connectors
