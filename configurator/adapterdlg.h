// "TCPIP Capture Adapter Setup": whether the recorder starts the local
// network capture program, and which adapter and packet filter it uses
// ([Lan Monitoring] of the edited file).
#pragma once

#include <memory>

#include "configurator/cfgmodel.h"

namespace cfg {

enum AdapterControl { kAdapterLocal = 101, kAdapterName = 102, kAdapterFilter = 103, kAdapterDesc = 173 };

std::unique_ptr<Sheet> AdapterProc();

}  // namespace cfg
