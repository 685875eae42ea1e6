/*
 * Lets the configurator edit a recorder's settings over a TCP link of requests and replies.
 * LinkClient speaks the commands and keeps the text of the last error; RemoteSite uses it to copy
 * the recorder's files into a private session folder, where they are read like local ones.
 * UseRemoteSite points the shell's commit and refresh hooks at that site, so Open has to succeed
 * first. A failed send or receive closes the connection, and the next EnsureConnected then asks
 * for a login again. A commit changes the session copy only after the recorder's file has been
 * read back and compared.
 */
#include "configurator/linksession.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "common/linklimits.h"
#include "configurator/ovin_config.h"
#include "platform/fileio.h"
#include "platform/passhash.h"
#include "platform/profile.h"
#include "platform/tcp.h"
#include "platform/text.h"

namespace cfg {

namespace {

// First byte of an accepted text reply. ReplyFields gives no fields without it, which the callers
// take as a refusal.
constexpr char kAck = 0x06;
// Upper bound for a whole write request, its header included.
constexpr size_t kMaxRequest = 256;
// Serves both as the size of the receive buffers and as the count asked for in each read request.
constexpr size_t kChunk = 256;
constexpr uint32_t kConnectTimeoutMs = 10000;

// The fields of a text reply (0x06 then ",a,b,..."), without the 0x06.
std::vector<std::string> ReplyFields(std::string_view reply) {
  // An empty result means either no 0x06 or nothing after it; callers do not tell the two apart.
  // Empty fields are dropped, so ",7,,120" after the 0x06 gives "7" and "120", and positions count
  // only the fields that hold text.
  std::vector<std::string> out;
  if (reply.empty() || reply[0] != kAck) return out;
  size_t i = 1;
  while (i < reply.size()) {
    if (reply[i] == ',') {
      ++i;
      continue;
    }
    // find returns npos for the last field, and min turns that into the end of the reply.
    const size_t end = std::min(reply.find(',', i), reply.size());
    out.emplace_back(reply.substr(i, end - i));
    i = end;
  }
  return out;
}

// A reply field that must be a number as the recorder writes it: an optional
// '-' (file numbers only) and 1 to 10 digits, within 32 bits; nullopt for
// anything else. A reply that breaks this comes from no recorder that
// speaks the link, and the session does not go on with it.
std::optional<int64_t> ReplyNumber(std::string_view field, bool mayBeNegative) {
  size_t i = 0;
  const bool negative = mayBeNegative && !field.empty() && field[0] == '-';
  if (negative) ++i;
  // Refuses an empty field and a lone '-'. The limit of 10 digits also keeps the sum below from
  // overflowing 64 bits, so the 32-bit test can wait until the end.
  if (field.size() <= i || field.size() - i > 10) return std::nullopt;
  int64_t value = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return std::nullopt;
    value = value * 10 + (field[i] - '0');
  }
  if (negative) value = -value;
  // The upper limit depends on the kind of field: 4294967295 passes as a size but not as a file
  // number, which has to fit a signed 32-bit value.
  if (value > UINT32_MAX || value < INT32_MIN || (mayBeNegative && value > INT32_MAX)) return std::nullopt;
  return value;
}

// A relative XDG_CACHE_HOME is ignored, as the base directory convention asks. With HOME set to
// /home/op the result is /home/op/.cache/ovin-config; without HOME it lies below /tmp.
std::string CacheRoot() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/ovin-config";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.cache/ovin-config";
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ParseLinkAddress(std::string_view text, std::string& address, uint16_t& port) {
  // Set first, so that an address without a colon gets the default port. After a false return
  // neither output should be used.
  port = kDefaultLinkPort;
  // The last colon divides the two parts: "rec1:5000" gives "rec1" and 5000. Without a colon,
  // substr takes the whole text as the address.
  const size_t colon = text.rfind(':');
  address = std::string(text.substr(0, colon));
  if (address.empty()) return false;
  if (colon == std::string_view::npos) return true;
  const std::optional<int> p = ParseNumber(text.substr(colon + 1), false);
  if (!p || *p < 1 || *p > 65535) return false;
  port = static_cast<uint16_t>(*p);
  return true;
}

// --- LinkClient ---

struct LinkClient::Impl {
  // Its open state is the client's only record of being connected, which is why the error paths
  // close it.
  plat::TcpConnection conn;
};

LinkClient::LinkClient() : impl_(std::make_unique<Impl>()) {}
// Closes without the Q request; a polite end of the session needs Quit beforehand.
LinkClient::~LinkClient() { Close(); }

// Opens the connection only; Login has to follow before files are requested.
bool LinkClient::Connect(const std::string& address, uint16_t port, std::string* error) {
  const plat::TcpResult r = impl_->conn.Connect(address, port, kConnectTimeoutMs);
  if (r == plat::TcpResult::kOk) return true;
  error_ = plat::Format("no connection to %s port %u (%s)", address.c_str(), port, plat::TcpResultName(r));
  if (error) *error = error_;
  return false;
}

bool LinkClient::Connected() const { return impl_->conn.IsOpen(); }

void LinkClient::Close() { impl_->conn.Close(); }

// Sends one request and takes a single receive of at most 256 bytes as the whole reply. That suits
// the short text replies; file contents go through ReceiveExactly, which counts bytes.
bool LinkClient::Exchange(std::string_view request, std::string& reply) {
  reply.clear();
  if (!impl_->conn.IsOpen()) {
    error_ = "the link is down";
    return false;
  }
  const plat::TcpIo out = impl_->conn.Send(request, replyTimeoutMs_);
  if (out.result != plat::TcpResult::kOk) {
    error_ = "the link is down";
    impl_->conn.Close();
    return false;
  }
  char buf[kChunk];
  const plat::TcpIo in = impl_->conn.Recv(std::span<char>(buf, sizeof buf), replyTimeoutMs_);
  if (in.result != plat::TcpResult::kOk) {
    error_ = in.result == plat::TcpResult::kTimeout ? "the recorder did not answer" : "the link is down";
    // The link must not stay open after a time-out: a late reply would be taken as the answer to
    // the next request.
    impl_->conn.Close();
    return false;
  }
  reply.assign(buf, in.bytes);
  return true;
}

// Appends exactly count bytes to out, over as many receives as it takes. On failure out may
// already hold part of them.
bool LinkClient::ReceiveExactly(size_t count, std::string& out) {
  // The whole reply is due within the reply time-out: a recorder that
  // trickles it a byte at a time does not hold the session for ever.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(replyTimeoutMs_);
  char buf[kChunk];
  while (count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Once the time is used up, a time-out result is made up without another receive. The size
    // passed on never exceeds count, so bytes of a following reply are not consumed.
    const plat::TcpIo in =
        left <= 0 ? plat::TcpIo{plat::TcpResult::kTimeout, 0}
                  : impl_->conn.Recv(std::span<char>(buf, std::min(count, sizeof buf)), static_cast<uint32_t>(left));
    if (in.result != plat::TcpResult::kOk) {
      error_ = in.result == plat::TcpResult::kTimeout ? "the recorder did not answer" : "the link is down";
      impl_->conn.Close();
      return false;
    }
    out.append(buf, in.bytes);
    count -= in.bytes;
  }
  return true;
}

// Reports kLinkDown because the connection is closed here: after a reply that cannot be
// understood, the two sides may no longer agree on where they are. The explicit lengths in the
// format are needed since a string_view need not end in a null character.
LinkClient::FetchResult LinkClient::Malformed(std::string_view command, std::string_view remoteName) {
  error_ = plat::Format("the recorder's reply to %.*s %.*s makes no sense", static_cast<int>(command.size()),
                        command.data(), static_cast<int>(remoteName.size()), remoteName.data());
  impl_->conn.Close();
  return FetchResult::kLinkDown;
}

// Wipes the caller's password as soon as it is in the request, and the request once the exchange
// is over, whether or not it succeeded. A caller that wants to retry has to ask for the password
// again.
LinkClient::LoginResult LinkClient::Login(std::string_view user, std::string& password, int* level) {
  std::string request = "A," + std::string(kLinkSwid) + "," + std::string(user) + "," + password;
  plat::WipeSecret(password);
  std::string reply;
  const bool ok = Exchange(request, reply);
  plat::WipeSecret(request);
  if (!ok) return LoginResult::kLinkDown;
  const std::vector<std::string> fields = ReplyFields(reply);
  if (fields.empty()) {
    impl_->conn.Close();  // the recorder ends a refused login
    error_ = "the recorder refused the login";
    return LoginResult::kRefused;
  }
  // atoi gives 0 for a field that is no number, so such a reply falls under the level test below.
  const int granted = std::atoi(fields[0].c_str());
  if (level) *level = granted;
  if (granted < 2) {
    // Quit comes before error_ is set because its own exchange may overwrite error_.
    // RemoteSite::Open compares this text word for word, so the two must change together.
    Quit();
    error_ = "This login cannot change the recorder's settings.";
    return LoginResult::kTooLow;
  }
  return LoginResult::kOperator;
}

// Opens the file, reads it block by block and closes it. kNotThere leaves the connection usable,
// while kLinkDown means it is closed.
LinkClient::FetchResult LinkClient::Fetch(std::string_view remoteName, std::string& bytes) {
  bytes.clear();
  std::string reply;
  if (!Exchange("O,1," + std::string(remoteName), reply)) return FetchResult::kLinkDown;
  const std::vector<std::string> fields = ReplyFields(reply);
  if (fields.size() < 2) {
    error_ = plat::Format("the recorder has no file %.*s", static_cast<int>(remoteName.size()), remoteName.data());
    return FetchResult::kNotThere;
  }
  // Kept as text and sent back just as received; the conversion below only checks its form.
  const std::string number = fields[0];
  const std::optional<int64_t> announced = ReplyNumber(fields[1], false);
  if (!ReplyNumber(number, true) || !announced) return Malformed("O", remoteName);
  if (*announced > kMaxLinkSettingsFileBytes) {
    // Not fetched: the connection is dropped, which closes the file there.
    error_ = plat::Format("the recorder's %.*s is %lld bytes, more than a settings file can be",
                          static_cast<int>(remoteName.size()), remoteName.data(),
                          static_cast<long long>(*announced));
    impl_->conn.Close();
    return FetchResult::kLinkDown;
  }
  const size_t size = static_cast<size_t>(*announced);
  // A file of 600 bytes takes three rounds with 256, 256 and 88 bytes due. Each request asks for
  // 256, but only what is left of the announced size is awaited. An empty file skips the loop and
  // is just closed.
  while (bytes.size() < size) {
    const size_t due = std::min(kChunk, size - bytes.size());
    const std::string request = "R," + number + plat::Format(",%zu", kChunk);
    // Not sent through Exchange, whose single receive could return only part of a block.
    const plat::TcpIo out = impl_->conn.Send(request, replyTimeoutMs_);
    if (out.result != plat::TcpResult::kOk) {
      error_ = "the link is down";
      impl_->conn.Close();
      return FetchResult::kLinkDown;
    }
    if (!ReceiveExactly(due, bytes)) return FetchResult::kLinkDown;
  }
  if (!Exchange("C", reply)) return FetchResult::kLinkDown;
  return FetchResult::kOk;
}

// Mirrors Fetch: open for writing, send blocks that are each acknowledged before the next one,
// then close. Empty contents send no block, and the closing request alone completes the upload.
bool LinkClient::Upload(std::string_view remoteName, std::string_view bytes) {
  std::string reply;
  if (!Exchange("o,1," + std::string(remoteName), reply)) return false;
  const std::vector<std::string> fields = ReplyFields(reply);
  if (fields.empty()) {
    error_ = plat::Format("the recorder refused to take %.*s", static_cast<int>(remoteName.size()),
                          remoteName.data());
    return false;
  }
  const std::string number = fields[0];
  // Dropped, not closed with C: C would put the (empty) upload in place.
  if (!ReplyNumber(number, true)) {
    Malformed("o", remoteName);
    return false;
  }
  size_t at = 0;
  while (at < bytes.size()) {
    std::string head = "W," + number + ",";
    // The count's digits take room in the request too.
    size_t n = std::min(bytes.size() - at, kMaxRequest - head.size() - 4);
    head += plat::Format("%zu,", n);
    n = std::min(n, kMaxRequest - head.size());
    const std::string request = head + std::string(bytes.substr(at, n));
    if (!Exchange(request, reply)) return false;
    if (reply.empty() || reply[0] != kAck) {
      error_ = "the recorder could not write the file";
      Exchange("C", reply);
      return false;
    }
    at += n;
  }
  if (!Exchange("C", reply)) return false;
  // Success is the bare text "0" here, without the 0x06 that starts the other accepted replies.
  if (reply != "0") {
    error_ = "the recorder could not replace the file";
    return false;
  }
  return true;
}

// Does nothing on a closed link, so it may be called again, as the destructor of RemoteSite does.
// The reply is awaited but not examined.
void LinkClient::Quit() {
  if (!impl_->conn.IsOpen()) return;
  std::string reply;
  Exchange("Q", reply);
  impl_->conn.Close();
}

// --- RemoteSite ---

RemoteSite::RemoteSite(std::string address, uint16_t port, CredentialsFn ask)
    : address_(std::move(address)), port_(port), ask_(std::move(ask)) {}

// The session ends before its folder goes. An empty folder_ means Open made none, and there is
// nothing to remove.
RemoteSite::~RemoteSite() {
  client_.Quit();
  if (!folder_.empty()) plat::RemoveTree(folder_);
}

void RemoteSite::Quit() { client_.Quit(); }

// Reuses an open connection; otherwise asks for user and password each time, since neither is kept
// after a login.
bool RemoteSite::EnsureConnected(std::string* error) {
  if (client_.Connected()) return true;
  std::string user, password;
  if (!ask_ || !ask_(user, password)) {
    // Wiped here too, because the callback may have filled in a password before it gave up.
    plat::WipeSecret(password);
    if (error) *error = "no login was given";
    return false;
  }
  if (!client_.Connect(address_, port_, error)) {
    plat::WipeSecret(password);
    return false;
  }
  // Login wipes the password itself. Its three failing results all leave the connection closed, so
  // a later call starts over with a new login.
  switch (client_.Login(user, password)) {
    case LinkClient::LoginResult::kOperator:
      return true;
    case LinkClient::LoginResult::kTooLow:
    case LinkClient::LoginResult::kRefused:
    case LinkClient::LoginResult::kLinkDown:
      if (error) *error = client_.LastError();
      return false;
  }
  return false;
}

// Makes the local copy match the recorder, including the absence of a file, which counts as
// success. The copy is readable and writable by its owner only.
bool RemoteSite::FetchInto(const std::string& remote, const std::string& local, std::string* error) {
  std::string bytes;
  switch (client_.Fetch(remote, bytes)) {
    case LinkClient::FetchResult::kOk:
      if (!plat::WriteFileAtomic(local, bytes, std::string(), 0600)) {
        if (error) *error = "the session copy could not be written";
        return false;
      }
      return true;
    case LinkClient::FetchResult::kNotThere:
      plat::RemoveFile(local);  // the recorder has none: neither has the session
      return true;
    case LinkClient::FetchResult::kLinkDown:
      break;
  }
  if (error) *error = client_.LastError();
  return false;
}

bool RemoteSite::Open(Message* failure) {
  std::string error;
  const auto fail = [&](const std::string& why) {
    if (failure) *failure = {plat::Format("The recorder's settings could not be fetched: %s", why.c_str()),
                             "Error", Icon::kError};
    return false;
  };
  if (!EnsureConnected(&error)) {
    // The text of a too low level is a full sentence for the user and is shown as it is; other
    // reasons get the prefix.
    if (failure)
      *failure = {error == "This login cannot change the recorder's settings." ? error
                      : plat::Format("No session with the recorder: %s", error.c_str()),
                  "Error", Icon::kError};
    return false;
  }
  const std::optional<std::string> folder = plat::MakePrivateFolder(CacheRoot(), "session-");
  if (!folder) return fail("no session folder could be made");
  // Stored before the first fetch, so the destructor removes the folder even if a later step
  // fails.
  folder_ = *folder;
  if (!FetchInto("C:\\WINNT\\REDURE.INI", IniPath(), &error)) return fail(error);
  if (!FetchInto("C:\\WINNT\\TRANDATA.INI", folder_ + "/TRANDATA.INI", &error)) return fail(error);
  // Reads the copy of REDURE.INI fetched above, so that fetch has to come first.
  std::string siteDefDir = plat::Truncate(
      GetPrivateProfileString("OvinFile", "Site Definitions Path", "C:\\BankOVIN_NT\\", IniPath()), 119);
  // "D:\SITE" becomes "D:\SITE\" and the remote name "D:\SITE\SiteDef.DAT". The name is kept for
  // later refreshes and commits.
  if (!siteDefDir.empty() && siteDefDir.back() != '\\') siteDefDir += '\\';
  siteDefRemote_ = siteDefDir + "SiteDef.DAT";
  if (!FetchInto(siteDefRemote_, folder_ + "/SiteDef.DAT", &error)) return fail(error);
  return true;
}

// Accepts only a file directly in the session folder, with one of three names in any letter case.
// An empty result means no counterpart on the recorder: Refresh skips such a file, Commit refuses
// it.
std::string RemoteSite::RemoteNameOf(const std::string& localFile) const {
  const std::string host = plat::ProfileHostPath(localFile);
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos || host.substr(0, slash) != folder_) return "";
  const std::string name = BaseName(host);
  if (plat::EqualNoCase(name, "REDURE.INI")) return "C:\\WINNT\\REDURE.INI";
  if (plat::EqualNoCase(name, "TRANDATA.INI")) return "C:\\WINNT\\TRANDATA.INI";
  if (plat::EqualNoCase(name, "SiteDef.DAT")) return siteDefRemote_;
  return "";
}

bool RemoteSite::Refresh(const std::vector<std::string>& files, Message* failure) {
  std::string error;
  bool ok = EnsureConnected(&error);
  // Stops at the first failure; files fetched before it keep their new contents.
  for (size_t i = 0; ok && i < files.size(); ++i) {
    const std::string remote = RemoteNameOf(files[i]);
    if (!remote.empty()) ok = FetchInto(remote, plat::ProfileHostPath(files[i]), &error);
  }
  if (!ok && failure)
    *failure = {plat::Format("The recorder's settings could not be fetched: %s", error.c_str()), "Error",
                Icon::kError};
  return ok;
}

// Handles the files one after another. If a later one fails, those before it have already been
// replaced on the recorder.
WriteResult RemoteSite::Commit(const std::vector<Edit>& edits) {
  const auto fail = [](const std::string& why) {
    return WriteResult{false, {plat::Format("The recorder did not take the changes: %s", why.c_str()),
                               "Error", Icon::kError}};
  };
  std::vector<std::string> files;
  // Lists each file once, in the order of its first edit, so that all its edits travel in one
  // upload.
  for (const Edit& e : edits)
    if (std::find(files.begin(), files.end(), e.file) == files.end()) files.push_back(e.file);
  std::string error;
  if (!files.empty() && !EnsureConnected(&error)) return fail(error);
  for (const std::string& file : files) {
    const std::string remote = RemoteNameOf(file);
    if (remote.empty()) return fail(plat::Format("%s belongs to no recorder file", file.c_str()));
    // The recorder's file as it is now, changed by this commit's edits.
    std::string current;
    const LinkClient::FetchResult got = client_.Fetch(remote, current);
    if (got == LinkClient::FetchResult::kLinkDown) return fail(client_.LastError());
    const std::string stage = folder_ + "/.stage-" + BaseName(plat::ProfileHostPath(file));
    // A leftover stage file must go first: when the recorder has no such file, nothing overwrites
    // it, and its old contents would be uploaded along with the edits.
    plat::RemoveFile(stage);
    if (got == LinkClient::FetchResult::kOk && !plat::WriteFileAtomic(stage, current, std::string(), 0600))
      return fail("the session copy could not be written");
    std::vector<plat::ProfileEdit> batch;
    for (const Edit& e : edits)
      if (e.file == file) batch.push_back({e.section, e.key, e.value});
    const bool staged = WritePrivateProfileBatch(stage, batch);
    // Read into memory before the stage file and its lock file are removed; those two are cleaned
    // up even if the batch failed.
    const std::optional<std::string> bytes = staged ? plat::ReadWholeFile(stage) : std::nullopt;
    plat::RemoveFile(stage);
    plat::RemoveFile(stage + ".lock");
    if (!bytes) return fail("the changes could not be prepared");
    if (!client_.Upload(remote, *bytes)) return fail(client_.LastError());
    std::string check;
    // The upload counts only if the recorder returns the same bytes. Until then the session copy
    // keeps its former contents.
    if (client_.Fetch(remote, check) != LinkClient::FetchResult::kOk) return fail(client_.LastError());
    if (check != *bytes) return fail("the file read back differs from the one sent");
    if (!plat::WriteFileAtomic(plat::ProfileHostPath(file), *bytes, std::string(), 0600))
      return fail("the session copy could not be written");
  }
  return {};
}

// Both hooks hold a reference to site, so it has to outlive every commit and refresh made through
// the shell.
void UseRemoteSite(RemoteSite& site) {
  InitConfigShell(site.IniPath(), site.Folder() + "/");
  SetRemoteSession(true);
  SetCommitWriter([&site](const std::vector<Edit>& edits) { return site.Commit(edits); });
  SetFileRefresher([&site](const std::vector<std::string>& files, Message* failure) {
    return site.Refresh(files, failure);
  });
}

}  // namespace cfg
