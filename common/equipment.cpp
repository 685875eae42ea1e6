/*
 * Answers questions about the unit by reading single settings and reducing them to a number or a
 * yes or no. Version texts are cut to 79 characters and go through LeadingNumber, which yields 0
 * when no digits lead.
 */
#include "common/equipment.h"

#include "platform/profile.h"
#include "platform/text.h"

namespace {

// atoi: blanks, an optional sign, the leading digits (at most what an int
// holds; longer runs stop there).
int LeadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long n = 0;
  // The limit is tested before each digit, so n can pass the int range by one digit at most, which
  // long long holds; the line below clamps it.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 0x7FFFFFFF; ++i) n = n * 10 + (s[i] - '0');
  if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  return static_cast<int>(negative ? -n : n);
}

}  // namespace

int MajorVersionOfText(std::string_view text) {
  // Only the last "V" counts, so "V11 REV B" gives 0: what follows that "V" is " B".
  const size_t v = text.rfind('V');
  if (v == std::string_view::npos || v + 1 >= text.size()) return 0;
  return LeadingNumber(text.substr(v + 1));
}

int HVX_MajorVersion(std::string_view iniFile) {
  return MajorVersionOfText(
      plat::Truncate(GetPrivateProfileString("Global", "HVX Version", "", iniFile), 79));
}

bool IsQzUnit(std::string_view iniFile) {
  // The version is read only when the first setting is above 0.
  return GetPrivateProfileInt("Global", "Trevanta", 0, iniFile) > 0 && HVX_MajorVersion(iniFile) >= 11;
}

bool IsKeplowUnit(std::string_view iniFile) {
  return GetPrivateProfileInt("Global", "Keplow", 0, iniFile) != 0;
}

int NbrQzCameras(std::string_view iniFile) {
  // Only exactly 32 selects the larger count; 24 or a missing key gives 16.
  return GetPrivateProfileInt("Global", "Video Channels", 0, iniFile) == 32 ? 32 : 16;
}

int NbrQzDataPorts(std::string_view iniFile) {
  return GetPrivateProfileInt("Global", "Video Channels", 0, iniFile) == 32 ? 8 : 4;
}

int AppMajorVersion(std::string_view program, std::string_view iniFile) {
  return LeadingNumber(plat::Truncate(GetPrivateProfileString("Version", program, "", iniFile), 79));
}

bool IsS617Card(std::string_view iniFile) {
  return GetPrivateProfileString("Global", "Image Card", "", iniFile).starts_with("S617");
}
