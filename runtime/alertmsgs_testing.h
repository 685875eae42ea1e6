// What tests see of the alert list and link, and their answers in place of
// its calls while they are not built.
#pragma once

#include <functional>
#include <string>

// Which entry point an observed record went through.
inline constexpr int kAlertToList = 0;  // PostAlertLog; the code is 0
inline constexpr int kAlertToLink = 1;  // SendAlert

// Installs (or, with an empty function, removes) an observer that sees every
// record handed to the two entry points. It is called on the caller's thread.
void SetAlertObserverForTesting(
    std::function<void(int kind, const std::string& record, int code)> observer);

struct AlertMsgsForTesting {
  std::function<void()> ClearAlertLog;
};
// Set while no link connection runs; {} restores the module's own.
void SetAlertMsgsForTesting(AlertMsgsForTesting answers);
