// The texts of the picture loader's result codes, as the site-map tools show
// them: codes 0 to -63 have their own text (0 the empty one), any other code
// "Unknown LEAD ERROR: %d".
#pragma once

#include <string>

namespace cfg {

// The longest text and its terminator fit in this many characters.
inline constexpr size_t kLeadErrorTextSize = 52;

std::string FormatLeadError(int code);

}  // namespace cfg
