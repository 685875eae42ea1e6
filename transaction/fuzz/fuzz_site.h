// The site of the fuzz targets: a temporary site root that lives as long as
// the process, with transaction texts switched off (nothing is filed, so a
// long run writes no text files) and the given settings. libFuzzer may end
// the process without running destructors: the folder ("ovin-site-...")
// then stays in $TMPDIR.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/profile.h"
#include "testsupport/site_root.h"

namespace fuzzsite {

struct Setting {
  const char* section;
  const char* key;
  const char* value;
};

inline void Prepare(std::initializer_list<Setting> settings) {
  static testsupport::TempSiteRoot site;
  (void)site;
  WritePrivateProfileString("OvinFile", "Transaction Details", "0", "REDURE.INI");
  for (const Setting& s : settings)
    WritePrivateProfileString(s.section, s.key, s.value, "REDURE.INI");
}

}  // namespace fuzzsite
