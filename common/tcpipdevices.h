// The device types of the network transaction monitor, in the order both the
// recorder and the configurator number them: the index is what [TCPIP]
// "Device %d Type" stores.
#pragma once

#include <array>

inline constexpr std::array<const char*, 6> TcpipDeviceText = {
    "Inactive", "Teller Printer", "ATM Link Converter", "InterBold TCPIP ATM",
    "NCR 911 TCPIP ATM", "Transaction Data",
};
