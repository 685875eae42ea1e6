// What LeakSanitizer is told to pass over in a program on the Qt offscreen
// platform: Qt's font set-up goes through fontconfig, which keeps a few blocks
// of its own past the end of the program; they are not the program's.
#pragma once

namespace testsupport {

inline constexpr char kQtLeakSuppressions[] = "leak:libfontconfig.so\n";

}  // namespace testsupport
