// The rule files the crash tests sort by: one rule per extension, in the
// order given, each to its destination.
#pragma once

#include <vector>

#include "rozuzed/support/json.h"

namespace rozuzed::testing {

struct ExtensionRule {
  const char* id;
  const char* extension;
  Json destination;
};

inline Json extensionRules(const std::vector<ExtensionRule>& rules) {
  Json file = {{"version", 1}, {"rules", Json::array()}};
  for (const ExtensionRule& rule : rules) {
    file["rules"].push_back({{"id", rule.id},
                             {"name", rule.id},
                             {"enabled", true},
                             {"priority", file["rules"].size() + 1},
                             {"match", {{"type", "extension"}, {"values", {rule.extension}}}},
                             {"destination", rule.destination}});
  }
  return file;
}

}  // namespace rozuzed::testing
