// One field of every queued attachment, in order, for comparing a list at a glance.
#pragma once

#include <string>
#include <vector>

#include "platform/attachment.h"

namespace letterdove::testing {

inline std::vector<std::string> PathsOf(const std::vector<platform::Attachment>& attachments) {
  std::vector<std::string> paths;
  for (const platform::Attachment& a : attachments) paths.push_back(a.path);
  return paths;
}

inline std::vector<std::string> NamesOf(const std::vector<platform::Attachment>& attachments) {
  std::vector<std::string> names;
  for (const platform::Attachment& a : attachments) names.push_back(a.name);
  return names;
}

inline std::vector<std::string> ExtensionsOf(const std::vector<platform::Attachment>& attachments) {
  std::vector<std::string> extensions;
  for (const platform::Attachment& a : attachments) extensions.push_back(a.extension);
  return extensions;
}

}  // namespace letterdove::testing
