// Calls of the transaction decoders into the network transaction monitor,
// which is not built yet. Each does nothing until the monitor takes it over;
// none pretends to have done its work.
//
//   GetMonDevTransFields  the configured locations of monitor device 0..15
//                         ("Text Loc", "Seq Loc", ...); false: no record
//   GetCfgCh              the recorder unit of a monitor device; 0: none
//   UnitUseEbcdic         the device's data is EBCDIC; false: ASCII
#pragma once

#include "transaction/bankproto.h"

bool GetMonDevTransFields(int device, MonDevTransFields& fields);
int GetCfgCh(int device);
bool UnitUseEbcdic(int device);
