// The folder and the file-name parts of a program or picture path in
// Windows form, cut the way the settings and the skin files expect: at the
// last "\" before the path's first "." (so a folder name with a "." in it
// is cut inside the folder part).
#pragma once

#include <string>
#include <string_view>

// "C:\Skins\Blue.JPG" -> "C:\Skins"; a path without "\" before its first "."
// is returned whole. A path without "." is cut at its last "\".
std::string GetPathFromFilename(std::string_view path);
// "C:\Skins\Blue.JPG" -> "Blue.JPG"; the whole path when there is no "\"
// before its first ".".
std::string RemovePathFromFilename(std::string_view path);
