// The link command interpreter: the language in which the remote viewer
// talks to the recorder.
//
// A carrier (the TCP server, the local pipe server, the modem line) makes one
// connection record per connection with RxLinkInit, hands every request it
// receives to RxLinkCmd on the connection's own thread, sends back exactly
// OutBufLen bytes from pOutBuf as one message, and ends the connection when
// RxLinkCmd returns false (after sending that reply). RxLinkTerm releases the
// record when the connection is over, whatever the reason.
//
// Requests are ASCII texts of comma-separated fields, at most 256 bytes; the
// first byte selects one of 21 commands (case-sensitive: "f", "o" and "s" are
// commands of their own). Replies are ACK (0x06), NAK (0x15), 0x06 followed
// by comma-separated fields, raw file bytes (R), or the character '0' (C). A
// reply is never longer than 256 bytes.
//
// Every path a viewer names is confined to what a viewer may reach: the image
// folders of the image drives, the INI files a remote configuration edits
// ("REDURE.INI" only at level 2 or more, "TRANDATA.INI"), "SiteDef.DAT", the
// activity logs, the connection's own listing files and its own live-picture
// file. Uploads reach the INI files and "SiteDef.DAT" only, and go through a
// temporary file beside the target that replaces it when the file is closed
// (C, Q, or the next opening command); a connection that drops discards it.
// The account file is never served.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/types.h"

struct _PictInfo;  // capture/imagecontrol.h
struct LinkFile;   // the connection's open file (banklink.cpp)
struct LinkSearch; // the connection's directory search (banklink.cpp)

// Sizes of the carriers' buffers.
inline constexpr uint32_t kLinkMaxRequest = 256;   // request bytes, without the NUL
inline constexpr uint32_t kLinkInBufSize = 257;    // the request buffer: 256 + NUL
inline constexpr uint32_t kLinkOutBufSize = 256;   // the reply buffer

// Reply bytes.
inline constexpr char kLinkAck = 0x06;
inline constexpr char kLinkNak = 0x15;

// One remote connection. Made by RxLinkInit, freed by RxLinkTerm; used by one
// thread at a time (the connection's).
struct _ConnInfo {
  _ConnInfo();
  ~_ConnInfo();
  _ConnInfo(const _ConnInfo&) = delete;
  _ConnInfo& operator=(const _ConnInfo&) = delete;

  // The carrier's buffers: pInBuf holds kLinkInBufSize bytes, pOutBuf
  // kLinkOutBufSize. The carrier sets them after RxLinkInit and keeps them
  // alive until RxLinkTerm.
  char* pInBuf = nullptr;
  char* pOutBuf = nullptr;
  // Length of the request in pInBuf (the carrier also puts a NUL after it).
  uint32_t InBufLen = 0;
  // Length of the reply in pOutBuf; kept from one request to the next (a
  // command that sets no reply leaves the previous one to be sent again).
  uint32_t OutBufLen = 0;
  // Capacities as the modem carrier declares them (255); not used here.
  uint32_t InBufSize = 0;
  uint32_t OutBufSize = 0;

  // The connection's live-picture record, shared with the picture request list.
  std::shared_ptr<_PictInfo> ReqImg;
  // User name of the current login, "" when none; at most 13 characters.
  std::string AtchUserID;
  // The connection's one open file and whether it is open.
  std::unique_ptr<LinkFile> hOpFile;
  int32_t bFileOpen = 0;
  // The connection's open directory search; null when none.
  std::unique_ptr<LinkSearch> hSearch;
  // Access level of the current login: 0, 1, 2 or 4.
  uint16_t wUserLevel = 0;
  // State of the drive walk of F and N.
  int32_t LastSearchDrive = 0;
  int32_t ThisSearchDrive = 0;
  int32_t WildCardSearch = 0;
  // The type number of the last F, f or I.
  int32_t iFileType = 0;
  // The drive-wildcard pattern of the current search (at most 79 characters).
  std::string SaveFileName;
  // The connection's user number, 1..9999.
  int32_t userNbr = 0;

  // Beyond the record the viewer knows:
  // the login came through the remote-service password (not an account)
  bool viaRemoteService = false;
  // the reply of the "o" that opened the upload now open, sent again for
  // every successful W
  std::string uploadReply;
  // the open file's number, as the replies of O, o, S and T give it
  int32_t fileNumber = 0;
};

// Open connections (shown to the operator) and the last user number given out.
extern std::atomic<int32_t> NbrOfAttachedUsers;
extern std::atomic<int32_t> UserNbr;

// Makes a connection record: counts the connection, gives it the next free
// user number (1..9999, wrapping, skipping those still in use) and its
// picture record (event signalled, file "C:Usr%04d.CMP"). Null when memory
// runs out (nothing counted; the carrier logs its own message).
_ConnInfo* RxLinkInit();

// Interprets the request in pInBuf/InBufLen and leaves the reply in
// pOutBuf/OutBufLen. False: send the reply, then end the connection. window
// is the host window the carrier was started with (null in the service).
// While the engine stops (ShutDownInProcess) every request is answered NAK.
bool RxLinkCmd(_ConnInfo* conn, HWND window);

// Releases a connection record (null is ignored): uncounts it, ends its
// search, discards an unfinished upload, closes its file, cancels a pending
// live picture, removes its picture file and listing files and frees it.
void RxLinkTerm(_ConnInfo* conn);

// The reply becomes the single byte ACK, respectively NAK.
void SendAck(_ConnInfo* conn);
void SendNak(_ConnInfo* conn);

// target = name + ".ACC"; false when name is empty.
bool DNSFilePath(std::string& target, std::string_view name);

// The request as a trace may show it: the password fields of A and P are
// replaced by "*". Carriers that trace traffic use this for every request.
std::string LinkRequestForTrace(std::string_view request);

// --- Listing and availability files (f and I) ---

// Writes the listing file of a pattern (the matching names of the first image
// drive that has any, joined by ","); true when a drive had a match. The
// file is the connection's "FileDir.DAT" (see LinkListingFile).
bool BuildFileOfFiles(_ConnInfo* conn, std::string_view pattern);
// The name filter of the listing: the name must begin with the pattern's name
// part up to its first '*' ('?' any one character, case counts).
bool ValidFile(std::string_view pattern, std::string_view name);
// Writes the availability file "TimeStamp.IDT" of a picture folder on image
// drive 1 (5768 bytes); true when written.
bool BuildFileOfTimes(_ConnInfo* conn, std::string_view folder);

// The Windows paths of a connection's own listing files, which the viewer
// asks for as "FileDir.DAT" and "TimeStamp.IDT" of the current folder.
std::string LinkListingFile(const _ConnInfo* conn);
std::string LinkTimesFile(const _ConnInfo* conn);

// --- Tests ---

// How long T waits for its picture (8000 ms unless set); and how long
// RxLinkTerm waits for a pending picture to be served or dropped (2500 ms).
void SetLiveWaitForTesting(uint32_t ms);
void SetTermWaitForTesting(uint32_t ms);

// Sees every call the interpreter makes into the rest of the engine, as one
// text each ("ResetMux", "RestartPC 2", "UpdateStatus 8", "ReqPicture 5"...),
// just before the call, which is made all the same. Set while no connection
// runs; {} removes it.
void SetLinkObserverForTesting(std::function<void(const std::string&)> observer);
