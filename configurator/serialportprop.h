// The transaction-data port sheet ("TID Port Properties"): which camera each
// TDI port's transactions are tied to.
#pragma once

#include <memory>

#include "configurator/cfgmodel.h"

namespace cfg {

enum TdiControl { kTdiEnabled = 101, kTdiCamera = 102, kTdiName = 103 };

// 4 pages per capture card, at least 4 and at most 8.
int TdiPageCount();

std::unique_ptr<Sheet> DisplaySerialPortProperties();

}  // namespace cfg
