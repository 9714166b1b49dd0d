// SPDX-License-Identifier: MIT
// The time-zone policy of the fatal report's stamp: TZ names a zone file or nothing.
#include "time_zone.hpp"

zoneFile zoneNamedBy(std::string_view setting) {
  if (!setting.empty() && setting.front() == ':') setting.remove_prefix(1);
  if (setting.empty() || setting.front() == '/') return {"", setting};
  return {"/usr/share/zoneinfo/", setting};
}
