// LeakSanitizer's suppressions for the Qt test programs (qt_leaks.h).
//
// The sanitizer runtime looks this hook up by name, once per program, so it
// is compiled into each Qt test program (an object library of
// ovin_add_qt_tests), never into an archive where nothing would pull it in.
#include "testsupport/qt_leaks.h"

extern "C" const char* __lsan_default_suppressions() { return testsupport::kQtLeakSuppressions; }
