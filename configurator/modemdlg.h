// Modem Setup: whether the recorder answers remote viewers on its modem
// line, on which ring, how long it waits for the carrier, and (advanced
// menu) the line's debug messages; [Modem] of the edited file.
#pragma once

#include <memory>

#include "configurator/cfgmodel.h"

namespace cfg {

enum ModemControl {
  kModemText = 100,
  kModemEnable = 182,
  kModemCarrierTo = 173,
  kModemRing = 233,
  kModemTapiDebug = 212,
};

std::unique_ptr<Sheet> ModemProc();

}  // namespace cfg
