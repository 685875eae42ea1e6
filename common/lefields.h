// The fields of the binary records: integers little-endian at their stated
// widths, texts in fixed-width fields padded with NULs. Every record codec of
// the system (the image store's files, the account and access logs, the
// frame-grabber's bitmap header) writes and reads its fields through these,
// one field at a time; no struct is ever copied to or from disk whole.
//
// Header-only, so that the frame-grabber library can use it without linking
// the engine. Two shapes of buffer are served: raw bytes (a pointer to the
// first byte of the field) and records held in a std::string (the record and
// the offset of the field). The caller keeps every field inside its record;
// the records pin their offsets with static_asserts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lefield {

// ---- Raw bytes ---------------------------------------------------------------

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutU32(uint8_t* p, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }

// ---- Records held in a std::string ---------------------------------------------

inline uint8_t* BytesAt(std::string& rec, size_t at) {
  return reinterpret_cast<uint8_t*>(rec.data()) + at;
}

inline const uint8_t* BytesAt(std::string_view rec, size_t at) {
  return reinterpret_cast<const uint8_t*>(rec.data()) + at;
}

inline void PutU16(std::string& rec, size_t at, uint16_t v) { PutU16(BytesAt(rec, at), v); }
inline void PutU32(std::string& rec, size_t at, uint32_t v) { PutU32(BytesAt(rec, at), v); }
inline void PutI32(std::string& rec, size_t at, int32_t v) { PutI32(BytesAt(rec, at), v); }
inline uint16_t GetU16(std::string_view rec, size_t at) { return GetU16(BytesAt(rec, at)); }
inline uint32_t GetU32(std::string_view rec, size_t at) { return GetU32(BytesAt(rec, at)); }
inline int32_t GetI32(std::string_view rec, size_t at) { return GetI32(BytesAt(rec, at)); }

// ---- Texts -------------------------------------------------------------------

// A text ends at its first NUL.
inline std::string_view CutAtNul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Copies at most field.size() bytes of text into the field; the rest of the
// field keeps what it holds (zeros in a fresh record).
inline void PutText(std::span<uint8_t> field, std::string_view text) {
  const size_t n = text.size() < field.size() ? text.size() : field.size();
  for (size_t i = 0; i < n; ++i) field[i] = static_cast<uint8_t>(text[i]);
}

inline void PutText(std::string& rec, size_t at, std::string_view text, size_t width) {
  PutText(std::span<uint8_t>(BytesAt(rec, at), width), text);
}

// The text of a field: up to its first NUL, at most the field's width.
inline std::string GetText(std::span<const uint8_t> field) {
  return std::string(
      CutAtNul(std::string_view(reinterpret_cast<const char*>(field.data()), field.size())));
}

// The same of the field at `at` of a record; a field that runs past the end
// of the record is cut at the end, one that starts past it is not allowed.
inline std::string GetText(std::string_view rec, size_t at, size_t width) {
  return std::string(CutAtNul(rec.substr(at, width)));
}

}  // namespace lefield
