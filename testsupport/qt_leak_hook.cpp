// LeakSanitizer's suppressions for the Qt test programs: Qt's font set-up on
// the offscreen platform goes through fontconfig, which keeps a few blocks of
// its own past the end of the program; they are not this program's.
//
// The sanitizer runtime looks this hook up by name, once per program, so it
// is compiled into each Qt test program (an object library of
// ovin_add_qt_tests), never into an archive where nothing would pull it in.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
