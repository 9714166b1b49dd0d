// SPDX-License-Identifier: MIT
// Which zone a TZ value names. Only the policy lives here; opening the file to see whether it
// is a zone file, and handing the choice to the C library, are the driver's.
#pragma once

#include <string_view>

// The zone file a TZ value names, as directory followed by name; an empty name means UTC.
// A leading colon is dropped, a value starting with '/' is a path as it stands, and any other
// value is a name under the system's zone directory. Rule strings such as "JST-9", which the
// C library would also take, are names like any other, so they name no file and give UTC.
struct zoneFile {
  std::string_view directory;
  std::string_view name;
};

zoneFile zoneNamedBy(std::string_view setting);
