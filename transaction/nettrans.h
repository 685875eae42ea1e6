// The network transaction monitor: the teller transactions that come over
// the network rather than from a multiplexer.
//
// Not built yet. Until it is, the decoders' questions about a monitor device
// find no device: GetMonDevTransFields answers false (no record), GetCfgCh 0
// (no recorder unit) and UnitUseEbcdic false (ASCII).
#pragma once

#include "transaction/bankproto.h"

// The configured locations of monitor device 0..15 ("Text Loc", "Seq Loc",
// ...); false: no record.
bool GetMonDevTransFields(int device, MonDevTransFields& fields);
// The recorder unit of a monitor device; 0: none.
int GetCfgCh(int device);
// The device's data is EBCDIC; false: ASCII.
bool UnitUseEbcdic(int device);
