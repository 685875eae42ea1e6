/*
 * Turns a picture loader's result code into text through a table whose position is the negated
 * code, so an entry added or removed in the middle shifts the text of each later code.
 */
#include "configurator/leadinfo.h"

#include "platform/text.h"

namespace cfg {

namespace {

// Indexed by the negated code.
constexpr const char* kLeadError[64] = {
    "",
    "Not enough memory available",
    "Invalid bitmap handle",
    "Not enough memory available",
    "Error seeking to position",
    "Error writing file",
    "File not present - abort",
    "Error reading file",
    "Invalid filename specified",
    "Invalid file format",
    "File not found",
    "Invalid width/height",
    "Image format recognized, but sub-type not supported",
    "Invalid parameter passed",
    "Not able to open file",
    "Unknown compression format",
    "Feature not supported",
    "VGA card only supports 256 colors (8 bit)",
    "Printer error",
    "Data CRC check error",
    "Invalid QFactor specified",
    "TARGA not installed",
    "Invalid compression format",
    "X origin specified invalid",
    "Y origin specified invalid",
    "Invalid video mode",
    "Invalid bits/pixel",
    "Invalid window size",
    "Escape key pressed",
    "ERROR_NOT_INITIALIZED",
    "ERROR_CU_BUSY",
    "ERROR_INVALID_TABLE_TYPE",
    "ERROR_UNEQUAL_TABLES",
    "ERROR_INVALID_BUFFER",
    "ERROR_MISSING_TILE_DATA",
    "ERROR_INVALID_QVALUE",
    "ERROR_INVALIDDATA",
    "ERROR_INVALID_COMPRESSED_TYPE",
    "ERROR_INVALID_COMPONENT_NUM",
    "ERROR_INVALID_PIXEL_TYPE",
    "ERROR_INVALID_PIXEL_SAMPLING",
    "ERROR_INVALID_SOURCE_FILE",
    "ERROR_INVALID_TARGET_FILE",
    "ERROR_INVALID_IMAGE_DIMS",
    "ERROR_INVALID_TILE_DIMS",
    "ERROR_INVALID_PIX_BUFF_DIMS",
    "ERROR_SEGMENT_OVERFLOW",
    "ERROR_INVALID_SUBSAMPLING",
    "ERROR_INVALID_Q_VIS_TABLE",
    "ERROR_INVALID_DC_CODE_TABLE",
    "ERROR_INVALID_AC_CODE_TABLE",
    "ERROR_INSUFFICIENT_DATA",
    "ERROR_MISSING_FUNC_POINTER",
    "ERROR_TOO_MANY_DC_CODE_TABLES",
    "ERROR_TOO_MANY_AC_CODE_TABLES",
    "ERROR_INVALID_SUBIMAGE",
    "ERROR_INVALID_ABORTION",
    "ERROR_CU_NO_SUPPORT",
    "ERROR_CU_FAILURE",
    "ERROR_BAD_POINTER",
    "ERROR_HEADER_DATA_FAILURE",
    "ERROR_COMPRESSED_DATA_FAILURE",
    "ERROR_FIXEDPAL_DATA",
    "Fixed palette data not found",
};

}  // namespace

std::string FormatLeadError(int code) {
  // The range test guards the index and must move with the table size: -63 reaches the last of the
  // 64 entries, and -10 gives "File not found". The compiler rejects a 65th text but not a missing
  // one, which would leave a null pointer at the end, and a string cannot be built from that.
  if (code <= 0 && code >= -63) return kLeadError[-code];
  // Reached by positive codes and by those below -63; the number is printed with its sign, as in
  // "Unknown LEAD ERROR: -64".
  return plat::Format("Unknown LEAD ERROR: %d", code);
}

}  // namespace cfg
