// The connector call quota as the product's cloud reports it with a tool call's answer.
#pragma once

#include <cstdint>
#include <string>

#include "util/wire_record.h"

namespace vellumio::connectors {

struct ConnectorUsage {
  int64_t calls_used = 0;   // calls counted in the current period
  int64_t call_budget = 0;  // calls allowed in the period
  std::string period;       // passed through unchanged
  std::string resets_at;    // passed through unchanged

  bool operator==(const ConnectorUsage&) const = default;
};
VELLUMIO_WIRE_RECORD(ConnectorUsage, calls_used, call_budget, period, resets_at)

}  // namespace vellumio::connectors
