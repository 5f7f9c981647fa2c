// A provider entry for the language-model client's tests: the id doubles as the label.
#pragma once

#include <string>
#include <utility>

#include "settings/types.h"

namespace vellumio::llm::test {

inline settings::PostProcessProvider provider(std::string id, std::string base_url,
                                              bool managed = false) {
  settings::PostProcessProvider p;
  p.id = std::move(id);
  p.label = p.id;
  p.base_url = std::move(base_url);
  p.managed_by_vellumio = managed;
  return p;
}

}  // namespace vellumio::llm::test
