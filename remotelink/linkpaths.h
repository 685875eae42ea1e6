// What a remote viewer may reach through the link: the rules every name a
// link command opens, lists, reads or writes goes through. A viewer reaches
// the pictures inside the image folders and a few files the link serves by
// name (the INI files of a remote configuration, the site definitions, the
// activity logs, the connection's own listing and availability files),
// each at its access level; never the account file, never a temporary file
// of the store, never through a link leading out. Every path resolves with
// the confining resolver of platform/paths.h and is opened beneath its root.
//
// The command interpreter (remotelink/banklink.cpp) keeps only its commands
// and asks these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "remotelink/banklink.h"

// The real path of a file the link serves by name, which must be a regular
// file that is no link out of its folder (or, with allowMissing, may be
// missing); nullopt otherwise, and for the account file.
std::optional<std::string> ConfineNamed(const std::string& actual, bool allowMissing);

// The host path of a file the viewer names (Windows form) for reading, or
// nullopt when the connection may not read it.
std::optional<std::string> ReachForRead(const _ConnInfo* c, std::string_view name);

// The host path of a file the viewer may upload: the INI files of a remote
// configuration and the site definitions, nothing else.
std::optional<std::string> ReachForWrite(const _ConnInfo* c, std::string_view name);

// The image root that a search path's folder lies in, or nullopt; the
// folder part of the path goes to *folder, its real Linux path to
// *realFolder. Only drive-absolute folders inside an image folder are
// searched.
std::optional<std::string> SearchRoot(std::string_view path, std::string* folder,
                                      std::string* realFolder = nullptr);

// An entry found by a search that is a link leading out of the image folder.
bool LeadsOut(const std::string& root, const std::string& folder, const std::string& name);

// An entry a listing never shows: the account file, a file the store is
// still writing (or that a crash left under its temporary name), a link
// leading out.
bool HiddenFromSearch(const std::string& root, const std::string& folder, const std::string& name);
