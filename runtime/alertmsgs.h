// The alert list and the alert link.
//
// Alert list: the file [OvinFile] "Alert Filename" (default "AlertList.txt",
// relative to the current folder), a sequence of 132-byte records, each one
// alert text of at most 131 characters, NUL-terminated and zero-filled. It
// grows while it is below [OvinFile] "Alert Log Size" KB (of 1000 bytes,
// default 50) and is never trimmed; the remote viewer reads it inside the
// status file and clears it. It is written only while the status tables
// exist (AlertLogFileOpen).
//
// Alert link: the outside alert transmitter "NoticeRelay" serves the pipe
// "OVIN_NoticeRelay" ($OVIN_ROOT/run/pipe/OVIN_NoticeRelay); the recorder
// starts it at engine start (looked for in the current folder, then in the
// recorder's own folder, never along PATH; one that this process started and
// that still runs is used again), connects and writes one "<code>,<text>"
// message per alert, without terminator. Codes: 1 alarm, 2 reported error,
// 3 illumination, 4 periodic status report. Nothing of the link happens
// unless [Alarms] "System Report to Phone" or "System Report to LAN" is set.
// A send never waits: a message that does not fit into the pipe now is
// dropped (the list keeps the record).
//
// Alerts raised from InitRecovery on, before the list and the link exist
// (the power-restored report), are held, at most kHeldAlertsMax of them: the
// list gets them when the status tables are made, the link when it opens;
// they are dropped when the link does not open and at the engine stop.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

inline constexpr size_t kAlertRecordSize = 132;
inline constexpr size_t kHeldAlertsMax = 16;

// Appends an alert record to the alert list (text cut at 131 characters),
// unless the list has reached its size limit.
void PostAlertLog(std::string_view text);

// Deletes the alert list; a failure other than a missing list is logged
// ("Error - <errno> On Alert File Deletion", level 3).
void ClearAlertLog();

// The alert link: action 1 opens it (starts NoticeRelay and connects), 2
// sends "<code>,<text>", 3 closes it. reserved is always 0; window is handed
// on to the log.
void SendAlert(int action, std::string_view text, int code, int reserved, HWND window);

// The alert list's records as stored, read while the status tables exist;
// each text up to its first NUL. Empty when there is no list.
std::vector<std::string> ReadAlertList();

// Holding of the alerts raised before the list and the link exist: begun by
// InitRecovery; the list's share is written by the status tables' creation
// (UpdateStatus 0), the link's share by a successful open. DropHeldAlerts
// (engine stop) forgets whatever is still held.
void BeginHoldingAlerts();
void ReleaseHeldAlertsToList();
void DropHeldAlerts();

