// The bank transaction protocols by the number [OvinComm] "Bank Protocol"
// stores: the recorder's decoders (transaction/bankproto) choose by it and
// the configurator's "Transaction Setup" lists the names in this order.
#pragma once

#include <array>

inline constexpr std::array<const char*, 11> BankProtocolAscii = {
    "Default", "Brennick", "Mardale", "Torrin",   "Pellow", "Edgeby",
    "Harvell", "Ostrand",  "Custom",  "Pendrick", "Lidmore",
};
