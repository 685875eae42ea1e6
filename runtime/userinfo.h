// The recorder's own user accounts, the login check and the activity logs.
//
// The remote viewer logs in through the link's login command, and the
// windowed recorder's operator password is the password of the account SYSOP;
// both are checked by CanAttach against the account file. Every login attempt
// and every account change is written to both activity logs. The files lie in
// the process's current folder (the service sets it from [OvinFile]
// "Current Directory"):
//
//   "USERINFO.DAT"    the accounts, one record each; the first record of a
//                     user name is the one that counts
//   "ACTIVITY.DAT"    44-byte UserAccess records
//   "ACTIVITYXP.DAT"  84-byte UserAccessXP records
//
// Access levels: 0 refused, 1 viewer (remote viewing; also the remote-service
// login), 2 operator (SYSOP), 4 factory.
//
// USERINFO.DAT has no header and holds records of two forms, told apart by
// their first byte:
//
//   the original record, AccountInfo, 38 bytes, little-endian:
//     0  12  swid         viewer installation, NUL-terminated when shorter
//     12 12  UserID       user name, compared exactly
//     24 12  Password     scrambled (Encode) or plain, NUL-terminated when shorter
//     36  2  AccessLevel  uint16
//   Readers go by the NUL of a text (the built-in records of older files
//   have blanks after it). Such records are read and checked, never written:
//   the first successful login with one rewrites it in the hashed form.
//
//   the hashed record, 160 bytes, little-endian:
//     0   1  mark         0xFF (a first byte no original record has: its
//                         swid starts with text)
//     1   1  version      2
//     2   2  size         uint16, 160
//     4  12  swid         NUL-padded (no NUL when 12 characters long)
//     16 12  UserID       NUL-padded
//     28  2  AccessLevel  uint16: 1, 2 or 4
//     30  2  padding      zero
//     32 128 PassHash     libcrypt's salted hash of the password in the crypt
//                         string form ("$y$..."), NUL-padded; a string that
//                         is no hash (e.g. "*") is an account no password opens
//   A record with the mark but another version is kept as it is and matches
//   no login. Every account written by this module is of the hashed form.
//
// A torn last record (a file cut short) is ignored. Every change of the file
// is a rewrite of the whole file through "USERINFO.$$$" and a rename, under
// this module's lock and an flock on "USERINFO.DAT.lock" that every process
// takes; so concurrent logins all get their answer, and a crash leaves the
// old or the new file, never none. A new account file is created with mode
// 0600; an existing one keeps its mode.
//
// The file is created at the first login check, holding the built-in
// accounts in this order (swid "Default"):
//   "SYSOP" level 2, "FACTORY" level 4, "OVINDNS" level 1, "Guest" level 1.
// Their initial passwords are settings of the installation, read when the
// file is created, from the main INI file [Accounts] "SYSOP Password"
// (default "KOTA"), "FACTORY Password" ("tulm8352"), "OVINDNS Password"
// ("PELMRQX") and "Guest Password" ("Vlmor905"). A key that is present but
// empty creates that account locked.
//
// ACTIVITY.DAT, no header, UserAccess records of 44 bytes:
//     0  12  UserID   NUL-padded (no NUL when 12 characters long)
//     12 25  Action   NUL-padded
//     37  3  padding  zero
//     40  4  Time     int32, seconds since 1 January 1970
// ACTIVITYXP.DAT, no header, UserAccessXP records of 84 bytes:
//     0   2  Version  uint16, 2
//     2   2  padding  zero
//     4   4  Size     int32, 84
//     8  32  tod      local time stamp (GetDateTimeStr), blanks to 31, NUL
//     40 12  UserID   as above
//     52 25  Action   as above
//     77  3  padding  zero
//     80  4  Time     int32, seconds since 1 January 1970
// A log keeps [OvinFile] "Activity Log Storage" days (default 30): when its
// first record is older, the next event rewrites it (through "ACTIVITY.$$$"
// or "ACTIVITYXP.$$$" and a rename) without every record that old. Appends
// and purges are serialised by a lock per log and an flock on
// "<log>.lock". Failures of the activity logs are silent.
//
// No password, hashed or not, is ever written to a log or a trace.
//
// Locks: the account lock is never held while an activity log is written;
// each activity log's lock is taken on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint16_t kAccessRefused = 0;
inline constexpr uint16_t kAccessViewer = 1;
inline constexpr uint16_t kAccessOperator = 2;
inline constexpr uint16_t kAccessFactory = 4;

// Checks a login and returns its access level, 0 when refused.
// - The first account whose UserID equals user decides: a wrong password is
//   logged "Wrong Password" (level 0); the right one "Login", and for a
//   level-1 account whose swid differs from swid also "Different SWID" (the
//   login is granted all the same). An account of the original form is
//   rewritten in the hashed form at its first successful login.
// - No account of that name, and user holds "*OVINDNS": the remote-service
//   login. user is cut at that '*'; password is compared with [DNS]
//   "Password" (default "PELMRQX", at most 79 characters; empty turns this
//   login off): level 1 logged "DNS Login" under the cut name, or 0 logged
//   "Wrong DNS Password" under the text from "OVINDNS" on.
//   *viaRemoteService, when given, tells whether the level came this way.
// - Otherwise "Invalid User", 0.
// A missing account file is created first with the built-in accounts. An
// account file that cannot be read, created or locked refuses the login and
// logs "Error - <code> On Access to Account File" at level 3. swid may be
// null (the operator password check); it then counts as an empty text.
// Texts end at an embedded NUL, as C strings would. Callable from any thread.
uint16_t CanAttach(const char* swid, std::string& user, std::string_view password,
                   bool* viaRemoteService = nullptr);

// Adds an account in the hashed form and logs "Added as Valid User". level is
// decimal text, null meaning 1. Refused (false, nothing changed) when the
// account file does not exist, user is empty, user or swid is longer than 12
// characters, an account of that user name exists, the level is not 1, 2 or
// 4 or is above maxLevel, or the file cannot be rewritten. A null swid is
// stored empty.
bool AddUser(const char* swid, std::string_view user, std::string_view password,
             const char* level, uint16_t maxLevel = kAccessFactory);

// Removes every account of that user name, whatever its swid, and logs
// "Deleted as Valid User"; true when one was removed. Refused (false, nothing
// changed) when one of them has a level above maxLevel or the file cannot be
// rewritten. swid and password are not used.
bool DeleteUser(const char* swid, std::string_view user, const char* password,
                uint16_t maxLevel = kAccessFactory);

// Sets a new password on the first account of that user name, which is then
// of the hashed form; true when it was changed. Refused (false) when there is
// no such account, its level is above maxLevel or the file cannot be
// rewritten. swid is not used; nothing is logged.
bool UpdateUser(const char* swid, std::string_view user, std::string_view password,
                uint16_t maxLevel = kAccessFactory);

// Appends an event to both activity logs, each on its own (a failure of one
// does not keep the event from the other, a purge of one neither). user is
// cut at 12 characters, action at 25. No result.
void LogActivity(std::string_view user, std::string_view action);

// Appends an event to ACTIVITYXP.DAT only.
void LogXPActivity(std::string_view user, std::string_view action);

// The password scramble of the original account records: each byte up to the
// end or the first NUL is combined by exclusive-or with one fixed byte that
// has its high bit set. Decode acts only when the first byte has its high bit
// set and otherwise leaves a plain text as it is. In place.
void Encode(std::span<char> text);
void Decode(std::span<char> text);

// --- Record forms (for the tests and the tools that read the files) ---

inline constexpr size_t kAccountInfoSize = 38;     // the original form
inline constexpr size_t kAccountInfoV2Size = 160;  // the hashed form
inline constexpr size_t kUserAccessSize = 44;
inline constexpr size_t kUserAccessXPSize = 84;

// One record of USERINFO.DAT as read.
struct AccountInfo {
  enum class Form : uint8_t {
    kOriginal,  // 38 bytes, scrambled or plain password
    kHashed,    // version 2, a crypt string
    kUnknown,   // the mark with another version: kept, matches nothing
  };
  Form form = Form::kUnknown;
  std::string swid;
  std::string UserID;
  uint16_t AccessLevel = 0;
  std::string Password;  // kOriginal: the stored password, unscrambled
  std::string PassHash;  // kHashed: the crypt string
  std::string raw;       // the record's bytes as they stand in the file
};

// The records of an account file's bytes, in order; a torn last record is
// left out.
std::vector<AccountInfo> ParseAccountFile(std::string_view bytes);

// The 160 bytes of a hashed record. Texts longer than their fields are cut.
std::string PackAccountInfo(std::string_view swid, std::string_view user, uint16_t level,
                            std::string_view passHash);
