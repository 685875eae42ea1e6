// The private-profile (INI) functions with the semantics of the Windows calls
// they stand in for:
// - a file name without a folder ("REDURE.INI") is the file of that name in
//   the Windows directory; other names are Windows paths (see paths.h);
// - section and key names are compared without regard to case; blanks around
//   names and values are ignored; one pair of matching quotes around a value
//   is removed; the first of duplicate sections or keys wins;
// - lines end at CR LF, LF or a CR alone;
// - lines starting with ';' are comments; a line without '=' inside a section
//   is no key: it is neither found nor listed by the key listing, only the
//   section listing shows it;
// - a missing file, section or key gives the default of the call site,
//   without its trailing blanks.
// - a file that starts with the UTF-16 little-endian byte order mark is
//   Unicode text: it is read as UTF-8 and writes keep it UTF-16 with its mark;
//   any other file is taken byte for byte (a UTF-8 mark is then part of the
//   first line, so a section header right after it is not seen, as on Windows).
// Writes are a read-modify-write under an flock of the file, through a
// temporary file in the same folder and a rename; every byte of the file that
// the write does not change stays as it was. A file the write creates gets
// CR LF line ends, as Windows writes; a file it did not create keeps the line
// ends of its first line. A new section is added after the last line, with
// no blank line before it.
// Reads use a parse cache, so reading keys at every use stays cheap. A file
// named by a bare name, a drive path or a Linux path is kept with a kernel
// watch on it and on the folders its name was looked up in (filewatch.h):
// while nothing changed there a read costs one system call and no lookup,
// and any change made before the read, by any process, is seen by it. Where
// the kernel cannot watch, and for other names, the cache is checked against
// the file's identity, size and modification time at every read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The Linux path of an INI file name as the profile functions resolve it.
std::string ProfileHostPath(std::string_view fileName);

// Turns the parse cache off or on (on by default); for measurements.
void SetProfileCacheEnabled(bool enabled);

// Number of times a file was read and parsed since the process started; lets
// tests and measurements see whether a read was served from the cache.
uint64_t ProfileLoadCount();

// One key to write in a batch.
struct ProfileEdit {
  std::string section;
  std::string key;
  std::string value;
};

// What a settings file is, as far as a program that edits it cares.
enum class ProfileFileState {
  kMissing,       // no file (the first write creates it)
  kSettings,      // a regular file that can be read and holds no NUL character
  kNoPermission,  // a file this process may not read
  kNotRegular,    // a folder, device, FIFO or socket
  kHasNul,        // a regular file with a NUL character: not a text file
  kUnreadable,    // any other failure to read it
};

// The state of the file the profile functions would use for fileName.
ProfileFileState QueryProfileFile(std::string_view fileName);

// Short English text for a state ("no permission", "not a regular file"...).
const char* ProfileFileStateText(ProfileFileState state);

}  // namespace plat

// Applies the edits, in order, to one read of the file under its lock and
// replaces the file once (temporary file and rename), so a reader sees all of
// them or none. Bytes the edits do not change stay as they were. All or
// nothing: when any edit is refused (a line break inside a name or a value;
// trailing CR and LF of a value are stripped) or the file cannot be read or
// replaced, nothing is written and the result is false. No edits: true,
// nothing touched.
bool WritePrivateProfileBatch(std::string_view fileName, std::span<const plat::ProfileEdit> edits);

// Value of [section] key, or `def` when the file, section or key is missing.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, std::string_view fileName);

// Integer value: blanks skipped, an optional sign, then the leading decimal
// digits, wrapped to 32 bits; a present value that does not start with a
// number reads 0; a missing or empty value gives `def`.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int def,
                         std::string_view fileName);

// Writes [section] key=value, creating the file and the section when needed.
// key == nullptr deletes the whole section; value == nullptr deletes the key.
// A value containing CR or LF inside is refused (trailing CR and LF are
// stripped). Returns false when nothing was written.
bool WritePrivateProfileString(std::string_view section, const char* key, const char* value,
                               std::string_view fileName);

// Names of all sections, in file order (duplicates listed once).
std::vector<std::string> GetPrivateProfileSectionNames(std::string_view fileName);

// Names of the keys of a section (lines with '='), in file order (first
// duplicate only).
std::vector<std::string> GetPrivateProfileKeyNames(std::string_view section,
                                                   std::string_view fileName);

// The lines of a section as "key=value" (value unquoted), in file order.
std::vector<std::string> GetPrivateProfileSection(std::string_view section,
                                                  std::string_view fileName);
