// The open-file dialog of the site-map tools.
#pragma once

#include <string>

class QWidget;

namespace cfgqt {

// The filters of the picture dialog; each pattern in both cases, since file
// names on Linux are case-sensitive.
inline constexpr char kMapFileFilter[] = "Map Files(*.PCX, *.JPG) (*.pcx *.PCX *.jpg *.JPG)";
inline constexpr char kAllFileFilter[] = "All Files(*.*) (*)";

// Asks for a file in the current folder, the map filter first; on a choice
// the full path goes to dest and the result is true. mustExist: only an
// existing file can be chosen.
bool GetLocalFileName(QWidget* owner, const std::string& title, std::string& dest, bool mustExist);

}  // namespace cfgqt
