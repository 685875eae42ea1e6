#include "transaction/comm_seams.h"

// Empty until the capture logs and the restart actions are built (see the
// header).
void MuxSaveData(std::string_view /*data*/) {}
void MuxShowNoOpWarning(HWND /*window*/) {}
