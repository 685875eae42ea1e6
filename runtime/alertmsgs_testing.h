// What tests see of the alert list and link.
#pragma once

#include <functional>
#include <string>

// Which entry point an observed record went through.
inline constexpr int kAlertToList = 0;  // PostAlertLog; the code is 0
inline constexpr int kAlertToLink = 1;  // SendAlert action 2

// Installs (or, with an empty function, removes) an observer that sees every
// record handed to PostAlertLog and to SendAlert action 2, before anything is
// checked. It is called on the caller's thread.
void SetAlertObserverForTesting(
    std::function<void(int kind, const std::string& record, int code)> observer);
