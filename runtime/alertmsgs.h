// The alert list file and the alert link to the outside alert transmitter.
//
// For now only the entry points exist: records handed to them go nowhere,
// except to an observer that a test may install.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/types.h"

// Appends an alert record to the alert list file.
void PostAlertLog(std::string_view record);

// Sends an alert record with its alert code (1 alarm, 2 report, 3 illumination)
// over the alert link.
void SendAlert(int type, std::string_view record, int alertCode, int flags, HWND window);

// Which entry point an observed record went through.
inline constexpr int kAlertToList = 0;  // PostAlertLog; the code is 0
inline constexpr int kAlertToLink = 1;  // SendAlert

// Installs (or, with an empty function, removes) an observer that sees every
// record handed to the two entry points. It is called on the caller's thread.
void SetAlertObserverForTesting(
    std::function<void(int kind, const std::string& record, int code)> observer);
