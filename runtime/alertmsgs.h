// The alert list file and the alert link to the outside alert transmitter.
//
// For now only the entry points exist: records handed to them go nowhere,
// except to an observer that a test may install (runtime/alertmsgs_testing.h),
// and ClearAlertLog empties nothing.
#pragma once

#include <string_view>

#include "common/types.h"

// Appends an alert record to the alert list file.
void PostAlertLog(std::string_view record);

// Sends an alert record with its alert code (1 alarm, 2 report, 3 illumination)
// over the alert link.
void SendAlert(int type, std::string_view record, int alertCode, int flags, HWND window);

// Empties the alert log.
void ClearAlertLog();
