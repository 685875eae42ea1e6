// The version text of the recorder engine: the start-up line of the error log,
// the hourly status report and the status file carry it.
#pragma once

inline constexpr char kHvxVersionText[] = "OVIN HVX V11.06.4";
