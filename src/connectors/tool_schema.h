// One action of a connector toolkit, as cached in the connector tool catalogue.
#pragma once

#include <string>

namespace vellumio::connectors {

struct ConnectorToolSchema {
  std::string slug;  // the action's identifier
  std::string description;
};

}  // namespace vellumio::connectors
