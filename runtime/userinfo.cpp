#include "runtime/userinfo.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <optional>

#include "common/lefields.h"
#include "common/mainini.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/filelock.h"
#include "platform/passhash.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/recordfile.h"
#include "platform/text.h"
#include "runtime/recovery.h"

namespace {


constexpr char kAccountFile[] = "USERINFO.DAT";
constexpr char kAccountTemp[] = "USERINFO.$$$";
constexpr char kActivityFile[] = "ACTIVITY.DAT";
constexpr char kActivityTemp[] = "ACTIVITY.$$$";
constexpr char kActivityXpFile[] = "ACTIVITYXP.DAT";
constexpr char kActivityXpTemp[] = "ACTIVITYXP.$$$";
constexpr char kLockSuffix[] = ".lock";
constexpr unsigned kAccountFileMode = 0600;
constexpr unsigned kActivityFileMode = 0644;

// A holder keeps these locks for one read or one rewrite of a small file; one
// that keeps them longer than this is taken to be hung.
constexpr uint32_t kLockWaitMs = 5000;

// The scramble byte of the original account records.
constexpr unsigned char kScrambleByte = 0xA7;
static_assert(kScrambleByte & 0x80, "the scramble byte has its high bit set");

constexpr size_t kTextField = 12;    // swid, UserID, Password
constexpr size_t kActionField = 25;  // Action of the activity records
constexpr size_t kTodField = 32;     // tod of UserAccessXP

// AccountInfo, the original form.
constexpr size_t kV1Swid = 0;
constexpr size_t kV1UserId = 12;
constexpr size_t kV1Password = 24;
constexpr size_t kV1Level = 36;
static_assert(kV1Level + 2 == kAccountInfoSize);

// The hashed form.
constexpr unsigned char kHashedMark = 0xFF;
constexpr unsigned char kHashedVersion = 2;
constexpr size_t kV2Mark = 0;
constexpr size_t kV2Version = 1;
constexpr size_t kV2Size = 2;
constexpr size_t kV2Swid = 4;
constexpr size_t kV2UserId = 16;
constexpr size_t kV2Level = 28;
constexpr size_t kV2Hash = 32;
constexpr size_t kV2HashField = 128;
static_assert(kV2Swid + kTextField == kV2UserId);
static_assert(kV2UserId + kTextField == kV2Level);
static_assert(kV2Hash + kV2HashField == kAccountInfoV2Size);
static_assert(kAccountInfoV2Size <= 0xFFFF);

// UserAccess
constexpr size_t kUaUserId = 0;
constexpr size_t kUaAction = 12;
constexpr size_t kUaTime = 40;
static_assert(kUaAction + kActionField + 3 == kUaTime);
static_assert(kUaTime + 4 == kUserAccessSize);

// UserAccessXP
constexpr uint16_t kXpVersion = 2;
constexpr size_t kXpVersionAt = 0;
constexpr size_t kXpSizeAt = 4;
constexpr size_t kXpTod = 8;
constexpr size_t kXpUserId = 40;
constexpr size_t kXpAction = 52;
constexpr size_t kXpTime = 80;
static_assert(kXpTod + kTodField == kXpUserId);
static_assert(kXpUserId + kTextField == kXpAction);
static_assert(kXpAction + kActionField + 3 == kXpTime);
static_assert(kXpTime + 4 == kUserAccessXPSize);

constexpr int kDefaultActivityDays = 30;
constexpr int64_t kSecondsPerDay = 86400;

constexpr char kDefaultDnsPassword[] = "PELMRQX";
constexpr size_t kDnsPasswordMax = 79;
constexpr std::string_view kRemoteServiceTag = "*OVINDNS";

// A password field that no password opens.
constexpr char kLockedHash[] = "*";

struct BuiltInAccount {
  const char* userId;
  const char* passwordKey;      // [Accounts] key of its initial password
  const char* defaultPassword;  // the key's default
  uint16_t level;
};

constexpr char kBuiltInSwid[] = "Default";
constexpr char kAccountsSection[] = "Accounts";
constexpr BuiltInAccount kBuiltIns[] = {
    {"SYSOP", "SYSOP Password", "KOTA", kAccessOperator},
    {"FACTORY", "FACTORY Password", "tulm8352", kAccessFactory},
    {"OVINDNS", "OVINDNS Password", "PELMRQX", kAccessViewer},
    {"Guest", "Guest Password", "Vlmor905", kAccessViewer},
};

struct UserInfoState {
  // AccountSec: this process's users of the account file, one at a time. It
  // is taken before the account file's flock and released before anything is
  // written to an activity log.
  std::mutex accountSec;
  // One lock per activity log, taken before that log's flock.
  std::mutex activitySec;
  std::mutex activityXpSec;
};

UserInfoState& S() {
  static UserInfoState s;
  return s;
}

// --- bytes ---

using lefield::CutAtNul;
using lefield::GetI32;
using lefield::GetText;
using lefield::GetU16;
using lefield::PutI32;
using lefield::PutText;
using lefield::PutU16;

std::string_view CText(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// The file `name` in the folder of hostPath.
std::string Sibling(const std::string& hostPath, const char* name) {
  const size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? std::string(name) : hostPath.substr(0, slash + 1) + name;
}

// Seconds since 1970 of the system clock.
int64_t NowSeconds() {
  const int64_t ms = plat::NowEpochMs();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// The decimal value of a level text: blanks, an optional sign, the leading
// digits; 0 when there are none. Values too large for any level read as -1.
int64_t LevelValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 0xFFFF) return -1;
  }
  return negative ? -v : v;
}

bool ValidLevel(int64_t level) {
  return level == kAccessViewer || level == kAccessOperator || level == kAccessFactory;
}

// --- the account file ---

// The account file held for one read or rewrite: this process's lock, then
// the flock that every process takes.
class AccountGuard {
 public:
  AccountGuard() : lock_(S().accountSec) {}

  // False, with err set, when the flock cannot be had.
  bool Take(const std::string& hostPath, int& err) {
    errno = 0;
    const plat::FileLock::Result r = fileLock_.Lock(hostPath + kLockSuffix, kLockWaitMs);
    if (r == plat::FileLock::Result::kLocked) return true;
    err = r == plat::FileLock::Result::kTimedOut ? ETIMEDOUT : (errno != 0 ? errno : EACCES);
    return false;
  }

 private:
  std::lock_guard<std::mutex> lock_;
  plat::FileLock fileLock_;
};

enum class LoadStatus { kOk, kMissing, kError };

LoadStatus LoadAccounts(const std::string& hostPath, std::vector<AccountInfo>& accounts, int& err) {
  errno = 0;
  const std::optional<std::string> bytes = plat::ReadWholeFile(hostPath);
  if (!bytes) {
    err = errno != 0 ? errno : EISDIR;
    return err == ENOENT ? LoadStatus::kMissing : LoadStatus::kError;
  }
  accounts = ParseAccountFile(*bytes);
  return LoadStatus::kOk;
}

bool SaveAccounts(const std::string& hostPath, const std::vector<AccountInfo>& accounts, int& err) {
  std::string bytes;
  for (const AccountInfo& a : accounts) bytes += a.raw;
  if (plat::WriteFileAtomic(hostPath, bytes, Sibling(hostPath, kAccountTemp), kAccountFileMode))
    return true;
  err = errno != 0 ? errno : EIO;
  return false;
}

AccountInfo HashedAccount(std::string_view swid, std::string_view user, uint16_t level,
                          std::string_view passHash) {
  AccountInfo a;
  a.form = AccountInfo::Form::kHashed;
  a.swid = plat::Truncate(swid, kTextField);
  a.UserID = plat::Truncate(user, kTextField);
  a.AccessLevel = level;
  a.PassHash = std::string(passHash);
  a.raw = PackAccountInfo(swid, user, level, passHash);
  return a;
}

// The built-in accounts with their initial passwords from the settings.
bool BuiltInAccounts(std::vector<AccountInfo>& accounts, int& err) {
  accounts.clear();
  for (const BuiltInAccount& b : kBuiltIns) {
    std::string password =
        GetPrivateProfileString(kAccountsSection, b.passwordKey, b.defaultPassword, kIni);
    std::string hash = password.empty() ? std::string(kLockedHash) : plat::HashPassword(password);
    plat::WipeSecret(password);
    if (hash.empty() || hash.size() > kV2HashField) {
      err = EIO;
      return false;
    }
    accounts.push_back(HashedAccount(kBuiltInSwid, b.userId, b.level, hash));
  }
  return true;
}

// Index of the first account of that user name, or -1.
ptrdiff_t FindAccount(const std::vector<AccountInfo>& accounts, std::string_view user) {
  for (size_t i = 0; i < accounts.size(); ++i)
    if (accounts[i].form != AccountInfo::Form::kUnknown && accounts[i].UserID == user)
      return static_cast<ptrdiff_t>(i);
  return -1;
}

void LogAccountFileError(int err) {
  LogAppError(plat::Format("Error - %ld On Access to Account File", static_cast<long>(err)), 3);
}

// Changes the account file under its locks: loads it, lets change edit the
// records, and rewrites the file when change returns true. True when the
// file was rewritten.
template <typename Change>
bool ChangeAccounts(Change change) {
  const std::string hostPath = plat::ToHostPath(kAccountFile);
  AccountGuard guard;
  int err = 0;
  if (!guard.Take(hostPath, err)) return false;
  std::vector<AccountInfo> accounts;
  if (LoadAccounts(hostPath, accounts, err) != LoadStatus::kOk) return false;
  if (!change(accounts)) return false;
  return SaveAccounts(hostPath, accounts, err);
}

// After a successful login with an account of the original form: rewrites
// that record in the hashed form, unless it changed in the meantime.
// Failures leave the record as it was, for the next login to try again.
void UpgradeAccount(const AccountInfo& account, std::string_view password) {
  const std::string hash = plat::HashPassword(password);
  if (hash.empty() || hash.size() > kV2HashField) return;
  ChangeAccounts([&](std::vector<AccountInfo>& accounts) {
    const ptrdiff_t i = FindAccount(accounts, account.UserID);
    if (i < 0 || accounts[static_cast<size_t>(i)].raw != account.raw) return false;
    accounts[static_cast<size_t>(i)] =
        HashedAccount(account.swid, account.UserID, account.AccessLevel, hash);
    return true;
  });
}

// --- the activity logs ---

std::string PackUserAccess(std::string_view user, std::string_view action, int64_t now) {
  std::string rec(kUserAccessSize, '\0');
  PutText(rec, kUaUserId, user, kTextField);
  PutText(rec, kUaAction, action, kActionField);
  PutI32(rec, kUaTime, static_cast<int32_t>(now));
  return rec;
}

std::string PackUserAccessXP(std::string_view user, std::string_view action, int64_t now) {
  std::string stamp;
  GetDateTimeStr(stamp, 0);
  std::string rec(kUserAccessXPSize, '\0');
  PutU16(rec, kXpVersionAt, kXpVersion);
  PutI32(rec, kXpSizeAt, static_cast<int32_t>(kUserAccessXPSize));
  // The time stamp filled with blanks to 31 characters, then the NUL.
  for (size_t i = 0; i < kTodField - 1; ++i) rec[kXpTod + i] = ' ';
  PutText(rec, kXpTod, stamp, kTodField - 1);
  PutText(rec, kXpUserId, user, kTextField);
  PutText(rec, kXpAction, action, kActionField);
  PutI32(rec, kXpTime, static_cast<int32_t>(now));
  return rec;
}

struct ActivityLog {
  const char* fileName;
  const char* tempName;
  size_t recordSize;
  size_t timeAt;
  std::mutex& sec;
};

// True when a record of time `time` is still to be kept at `now`.
bool Kept(int64_t time, int64_t now, int64_t keep) { return now < time + keep; }

// Rewrites the log without its expired records, with `record` at the end
// when it is to be kept. `whole` bytes of whole records are read from file.
bool PurgeLog(const ActivityLog& log, const std::string& hostPath, plat::RecordFile& file,
              uint64_t whole, const std::string& record, int64_t now, int64_t keep) {
  std::string bytes(static_cast<size_t>(whole), '\0');
  if (file.ReadAt(0, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
    return false;
  std::string kept;
  kept.reserve(bytes.size() + record.size());
  for (size_t at = 0; at + log.recordSize <= bytes.size(); at += log.recordSize) {
    const std::string_view rec = std::string_view(bytes).substr(at, log.recordSize);
    if (Kept(GetI32(rec, log.timeAt), now, keep)) kept.append(rec);
  }
  if (Kept(now, now, keep)) kept.append(record);
  return plat::WriteFileAtomic(hostPath, kept, Sibling(hostPath, log.tempName), kActivityFileMode);
}

// Appends one record to a log, and purges it when its first record has
// expired. A purge that fails still leaves the new record appended.
void AppendActivity(const ActivityLog& log, const std::string& record, int64_t now, int64_t keep) {
  std::lock_guard<std::mutex> lk(log.sec);
  const std::string hostPath = plat::ToHostPath(log.fileName);
  plat::FileLock fileLock;
  if (fileLock.Lock(hostPath + kLockSuffix, kLockWaitMs) != plat::FileLock::Result::kLocked) {
    // Without the lock only a single append is safe: no cut, no purge.
    plat::AppendToFile(hostPath, record, kActivityFileMode);
    return;
  }
  plat::RecordFile file;
  if (file.OpenOrCreate(hostPath, kActivityFileMode) != plat::OpenStatus::kOk) return;
  const std::optional<uint64_t> size = file.Size();
  if (!size) return;
  // A crash in an append can leave a torn record at the end: cut it, so the
  // new record starts at a record boundary.
  const uint64_t whole = *size - *size % log.recordSize;
  if (whole != *size && !file.Truncate(whole)) return;

  int64_t firstTime = now;
  if (whole >= log.recordSize) {
    std::string first(log.recordSize, '\0');
    if (file.ReadAt(0, first.data(), first.size()) != static_cast<int64_t>(first.size())) return;
    firstTime = GetI32(first, log.timeAt);
  }
  if (!Kept(firstTime, now, keep) && PurgeLog(log, hostPath, file, whole, record, now, keep))
    return;
  file.WriteAt(whole, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(record.data()),
                                               record.size()));
}

int64_t KeepSeconds() {
  const int days =
      GetPrivateProfileInt("OvinFile", "Activity Log Storage", kDefaultActivityDays, kIni);
  return static_cast<int64_t>(days) * kSecondsPerDay;
}

void WriteActivityXP(std::string_view user, std::string_view action, int64_t now, int64_t keep) {
  const ActivityLog log{kActivityXpFile, kActivityXpTemp, kUserAccessXPSize, kXpTime,
                        S().activityXpSec};
  AppendActivity(log, PackUserAccessXP(user, action, now), now, keep);
}

}  // namespace

// --- record forms ---

std::vector<AccountInfo> ParseAccountFile(std::string_view bytes) {
  std::vector<AccountInfo> accounts;
  size_t at = 0;
  while (at < bytes.size()) {
    const std::string_view rest = bytes.substr(at);
    AccountInfo a;
    if (static_cast<unsigned char>(rest[kV2Mark]) == kHashedMark) {
      if (rest.size() < kV2Swid) break;
      const uint16_t size = GetU16(rest, kV2Size);
      if (size < kV2Swid || size > rest.size()) break;  // torn
      a.raw = std::string(rest.substr(0, size));
      if (static_cast<unsigned char>(rest[kV2Version]) == kHashedVersion &&
          size == kAccountInfoV2Size) {
        a.form = AccountInfo::Form::kHashed;
        a.swid = GetText(rest, kV2Swid, kTextField);
        a.UserID = GetText(rest, kV2UserId, kTextField);
        a.AccessLevel = GetU16(rest, kV2Level);
        a.PassHash = GetText(rest, kV2Hash, kV2HashField);
      }
      at += size;
    } else {
      if (rest.size() < kAccountInfoSize) break;  // torn
      a.form = AccountInfo::Form::kOriginal;
      a.raw = std::string(rest.substr(0, kAccountInfoSize));
      a.swid = GetText(rest, kV1Swid, kTextField);
      a.UserID = GetText(rest, kV1UserId, kTextField);
      std::array<char, kTextField> password{};
      for (size_t i = 0; i < kTextField; ++i) password[i] = rest[kV1Password + i];
      Decode(password);
      a.Password = GetText(std::string_view(password.data(), password.size()), 0, kTextField);
      a.AccessLevel = GetU16(rest, kV1Level);
      at += kAccountInfoSize;
    }
    accounts.push_back(std::move(a));
  }
  return accounts;
}

std::string PackAccountInfo(std::string_view swid, std::string_view user, uint16_t level,
                            std::string_view passHash) {
  std::string rec(kAccountInfoV2Size, '\0');
  rec[kV2Mark] = static_cast<char>(kHashedMark);
  rec[kV2Version] = static_cast<char>(kHashedVersion);
  PutU16(rec, kV2Size, static_cast<uint16_t>(kAccountInfoV2Size));
  PutText(rec, kV2Swid, swid, kTextField);
  PutText(rec, kV2UserId, user, kTextField);
  PutU16(rec, kV2Level, level);
  PutText(rec, kV2Hash, passHash, kV2HashField);
  return rec;
}

void Encode(std::span<char> text) {
  for (char& c : text) {
    if (c == '\0') break;
    c = static_cast<char>(static_cast<unsigned char>(c) ^ kScrambleByte);
  }
}

void Decode(std::span<char> text) {
  if (text.empty() || !(static_cast<unsigned char>(text[0]) & 0x80)) return;
  Encode(text);
}

// --- accounts ---

uint16_t CanAttach(const char* swid, std::string& user, std::string_view password,
                   bool* viaRemoteService) {
  if (viaRemoteService) *viaRemoteService = false;
  user.resize(CutAtNul(user).size());
  password = CutAtNul(password);

  std::optional<AccountInfo> account;
  {
    const std::string hostPath = plat::ToHostPath(kAccountFile);
    AccountGuard guard;
    int err = 0;
    if (!guard.Take(hostPath, err)) {
      LogAccountFileError(err);
      return kAccessRefused;
    }
    std::vector<AccountInfo> accounts;
    switch (LoadAccounts(hostPath, accounts, err)) {
      case LoadStatus::kOk:
        break;
      case LoadStatus::kMissing:
        // The first login check of a unit: the built-in accounts, written
        // whole or not at all.
        if (!BuiltInAccounts(accounts, err) || !SaveAccounts(hostPath, accounts, err)) {
          LogAccountFileError(err);
          return kAccessRefused;
        }
        break;
      case LoadStatus::kError:
        LogAccountFileError(err);
        return kAccessRefused;
    }
    const ptrdiff_t i = FindAccount(accounts, user);
    if (i >= 0) account = std::move(accounts[static_cast<size_t>(i)]);
  }

  if (account) {
    const bool original = account->form == AccountInfo::Form::kOriginal;
    const bool match = original ? plat::ConstantTimeEqual(account->Password, password)
                                : plat::VerifyPassword(password, account->PassHash);
    if (!match) {
      LogActivity(account->UserID, "Wrong Password");
      return kAccessRefused;
    }
    LogActivity(account->UserID, "Login");
    if (account->AccessLevel == kAccessViewer && account->swid != CText(swid))
      LogActivity(account->UserID, "Different SWID");
    if (original) UpgradeAccount(*account, password);
    return account->AccessLevel;
  }

  const size_t tag = user.find(kRemoteServiceTag);
  if (tag != std::string::npos) {
    const std::string fromTag = user.substr(tag + 1);
    user.resize(tag);
    std::string dnsPassword = plat::Truncate(
        GetPrivateProfileString("DNS", "Password", kDefaultDnsPassword, kIni), kDnsPasswordMax);
    const bool match = !dnsPassword.empty() && plat::ConstantTimeEqual(dnsPassword, password);
    plat::WipeSecret(dnsPassword);
    if (!match) {
      LogActivity(fromTag, "Wrong DNS Password");
      return kAccessRefused;
    }
    LogActivity(user, "DNS Login");
    if (viaRemoteService) *viaRemoteService = true;
    return kAccessViewer;
  }

  LogActivity(user, "Invalid User");
  return kAccessRefused;
}

bool AddUser(const char* swid, std::string_view user, std::string_view password, const char* level,
             uint16_t maxLevel) {
  const std::string_view swidText = CText(swid);
  user = CutAtNul(user);
  if (user.empty() || user.size() > kTextField || swidText.size() > kTextField) return false;
  const int64_t value = level ? LevelValue(level) : kAccessViewer;
  if (!ValidLevel(value) || value > maxLevel) return false;
  const std::string hash = plat::HashPassword(CutAtNul(password));
  if (hash.empty() || hash.size() > kV2HashField) return false;
  const bool added = ChangeAccounts([&](std::vector<AccountInfo>& accounts) {
    if (FindAccount(accounts, user) >= 0) return false;
    accounts.push_back(HashedAccount(swidText, user, static_cast<uint16_t>(value), hash));
    return true;
  });
  if (!added) return false;
  LogActivity(user, "Added as Valid User");
  return true;
}

bool DeleteUser(const char* /*swid*/, std::string_view user, const char* /*password*/,
                uint16_t maxLevel) {
  user = CutAtNul(user);
  if (user.empty() || user.size() > kTextField) return false;
  const bool deleted = ChangeAccounts([&](std::vector<AccountInfo>& accounts) {
    std::vector<AccountInfo> kept;
    bool dropped = false;
    for (AccountInfo& a : accounts) {
      if (a.form != AccountInfo::Form::kUnknown && a.UserID == user) {
        if (a.AccessLevel > maxLevel) return false;
        dropped = true;
      } else {
        kept.push_back(std::move(a));
      }
    }
    accounts = std::move(kept);
    return dropped;
  });
  if (!deleted) return false;
  LogActivity(user, "Deleted as Valid User");
  return true;
}

bool UpdateUser(const char* /*swid*/, std::string_view user, std::string_view password,
                uint16_t maxLevel) {
  user = CutAtNul(user);
  if (user.empty() || user.size() > kTextField) return false;
  const std::string hash = plat::HashPassword(CutAtNul(password));
  if (hash.empty() || hash.size() > kV2HashField) return false;
  return ChangeAccounts([&](std::vector<AccountInfo>& accounts) {
    const ptrdiff_t i = FindAccount(accounts, user);
    if (i < 0) return false;
    AccountInfo& a = accounts[static_cast<size_t>(i)];
    if (a.AccessLevel > maxLevel) return false;
    a = HashedAccount(a.swid, a.UserID, a.AccessLevel, hash);
    return true;
  });
}

// --- activity logs ---

void LogActivity(std::string_view user, std::string_view action) {
  user = CutAtNul(user);
  action = CutAtNul(action);
  const int64_t now = NowSeconds();
  const int64_t keep = KeepSeconds();
  const ActivityLog log{kActivityFile, kActivityTemp, kUserAccessSize, kUaTime,
                        S().activitySec};
  AppendActivity(log, PackUserAccess(user, action, now), now, keep);
  WriteActivityXP(user, action, now, keep);
}

void LogXPActivity(std::string_view user, std::string_view action) {
  WriteActivityXP(CutAtNul(user), CutAtNul(action), NowSeconds(), KeepSeconds());
}
