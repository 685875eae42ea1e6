/*
 * Splits a path at one shared cut point, so folder and name always agree; the backslash at the cut
 * belongs to neither.
 */
#include "common/filenames.h"

namespace {

// Where the last "\" before the first "." stands, or npos.
size_t CutAt(std::string_view path) {
  // In "C:\App.v2\Blue.JPG" the first dot follows "App", so the folder is "C:" and the name
  // "App.v2\Blue.JPG".
  const size_t dot = path.find('.');
  const std::string_view head = dot == std::string_view::npos ? path : path.substr(0, dot);
  return head.rfind('\\');
}

}  // namespace

std::string GetPathFromFilename(std::string_view path) {
  const size_t cut = CutAt(path);
  return std::string(cut == std::string_view::npos ? path : path.substr(0, cut));
}

std::string RemovePathFromFilename(std::string_view path) {
  const size_t cut = CutAt(path);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}
