// The file version of the program this object is linked into, as a marker
// that the version record finds in the program file: a NUL, the tag, the
// four numbers most significant first, a NUL. The numbers are set once, in
// the top CMakeLists.txt.
#ifndef OVIN_FILE_VERSION
#error "OVIN_FILE_VERSION must be defined by the build"
#endif

extern "C" {
extern const char ovin_file_version_marker[];
__attribute__((used)) const char ovin_file_version_marker[] =
    "\0OVIN_FILEVERSION=" OVIN_FILE_VERSION "\0";
}
