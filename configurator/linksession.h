// The configurator's remote session: edits a recorder's settings over the
// link (its TCP server, port 5001 by default) with the link's own commands.
//
// Login "A,OVIN_Config,<user>,<password>": a login below the operator level
// cannot change settings and the session ends with Q. Download: O, then
// R,<n>,256 up to the size O gave, then C. Upload: o, W requests of at most
// 256 bytes, then C. Every reply is one receive; an R reply, the bytes still
// due. The password is wiped once the login has been sent, and asked again
// when the link drops.
//
// The session keeps copies of the recorder's "REDURE.INI", "TRANDATA.INI"
// and "SiteDef.DAT" in a private folder (mode 0700, files 0600, under
// $XDG_CACHE_HOME or ~/.cache, removed at the end), which is the shell's
// working folder; its REDURE.INI is the edited file. Opening a dialog
// fetches its files again. A commit fetches the recorder's file, applies its
// edits to that copy with the batch write (so a key the recorder changed
// since the last fetch survives), uploads it, fetches it once more and
// compares, and only then replaces the session copy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/cfgmodel.h"

namespace cfg {

inline constexpr uint16_t kDefaultLinkPort = 5001;
inline constexpr char kLinkSwid[] = "OVIN_Config";

// "ADDRESS[:PORT]" of --link; false when the port is no number 1..65535.
bool ParseLinkAddress(std::string_view text, std::string& address, uint16_t& port);

// One link connection: requests and replies.
class LinkClient {
 public:
  LinkClient();
  ~LinkClient();
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  // How long a reply may take (10 s unless set).
  void SetReplyTimeout(uint32_t ms) { replyTimeoutMs_ = ms; }

  bool Connect(const std::string& address, uint16_t port, std::string* error);
  bool Connected() const;

  enum class LoginResult { kOperator, kTooLow, kRefused, kLinkDown };
  // Logs in and wipes the password. kTooLow ends the session with Q.
  LoginResult Login(std::string_view user, std::string& password, int* level = nullptr);

  enum class FetchResult { kOk, kNotThere, kLinkDown };
  // Downloads a file of the recorder (its name in Windows form). A reply
  // that makes no sense, or a file larger than a settings file can be, drops
  // the connection (kLinkDown, LastError says why).
  FetchResult Fetch(std::string_view remoteName, std::string& bytes);
  // Uploads a file; false when the link failed or the recorder refused it.
  bool Upload(std::string_view remoteName, std::string_view bytes);
  // Sends Q and closes.
  void Quit();
  void Close();

  // What the last failure was, for messages ("the link is down"...).
  const std::string& LastError() const { return error_; }

 private:
  bool Exchange(std::string_view request, std::string& reply);
  bool ReceiveExactly(size_t count, std::string& out);
  // A reply to the command about the file that no recorder of the link
  // gives: said so in LastError, and the connection dropped.
  FetchResult Malformed(std::string_view command, std::string_view remoteName);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint32_t replyTimeoutMs_ = 10000;
  std::string error_;
};

// Asks the user for a login; false when cancelled. The password is the
// caller's to wipe.
using CredentialsFn = std::function<bool(std::string& user, std::string& password)>;

class RemoteSite {
 public:
  RemoteSite(std::string address, uint16_t port, CredentialsFn ask);
  ~RemoteSite();  // Quit and remove the session folder

  // Connects, logs in (asking for the login) and fetches the three files.
  // False with a message when it could not.
  bool Open(Message* failure);
  // The session folder (Linux path) and its REDURE.INI.
  const std::string& Folder() const { return folder_; }
  std::string IniPath() const { return folder_ + "/REDURE.INI"; }

  // The writer and refresher that the shell installs for the session.
  WriteResult Commit(const std::vector<Edit>& edits);
  bool Refresh(const std::vector<std::string>& files, Message* failure);

  // Sends Q (the session's Exit).
  void Quit();

  LinkClient& Client() { return client_; }

 private:
  bool EnsureConnected(std::string* error);
  // The recorder's name of a session file; "" for a file of no session.
  std::string RemoteNameOf(const std::string& localFile) const;
  bool FetchInto(const std::string& remote, const std::string& local, std::string* error);

  std::string address_;
  uint16_t port_;
  CredentialsFn ask_;
  LinkClient client_;
  std::string folder_;
  std::string siteDefRemote_;
};

// Installs the session as the shell's writer and refresher, and sets the
// shell's edited file and working folder to the session's.
void UseRemoteSite(RemoteSite& site);

}  // namespace cfg
