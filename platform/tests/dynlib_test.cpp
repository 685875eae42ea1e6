// Loading shared libraries by path, and the program's own folder.
#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The folder comes back absolute, without a trailing slash and with links resolved, so a caller
// can append "/name" to it.
TEST(DynLib, ProgramDirectoryHoldsTheRunningProgram) {
  const std::string dir = plat::ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_NE(dir.back(), '/');
  EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").parent_path().string(), dir);
}

TEST(DynLib, LoadsOnlyByPath) {
  // A bare name would be searched for on the library path; it is refused even
  // for a library every program has.
  EXPECT_EQ(plat::DynLibOpen("libc.so.6"), nullptr);
  // The error text is read right after the failing call, before another call can replace it.
  EXPECT_NE(plat::DynLibLastError(), "");
  EXPECT_EQ(plat::DynLibOpen(""), nullptr);
  EXPECT_EQ(plat::DynLibOpen("/nonexistent/libnothing.so"), nullptr);
  EXPECT_NE(plat::DynLibLastError(), "");
  EXPECT_FALSE(plat::DynLibIsLoaded("/nonexistent/libnothing.so"));
}

TEST(DynLib, NotALibrary) {
  const std::string path = std::filesystem::temp_directory_path() / "ovin-dynlib-not-a-lib.so";
  // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
  // the library is opened.
  std::ofstream(path) << "not an ELF file";
  EXPECT_EQ(plat::DynLibOpen(path), nullptr);
  std::filesystem::remove(path);
}

TEST(DynLib, SymbolsAndClose) {
  // A null handle is harmless: the lookup gives null and the close counts as success.
  EXPECT_EQ(plat::DynLibSymbol(nullptr, "cos"), nullptr);
  EXPECT_TRUE(plat::DynLibClose(nullptr));
  const std::string libm = "/lib/x86_64-linux-gnu/libm.so.6";
  if (!std::filesystem::exists(libm)) GTEST_SKIP() << "no " << libm;
  plat::DynLibHandle lib = plat::DynLibOpen(libm);
  ASSERT_NE(lib, nullptr) << plat::DynLibLastError();
  EXPECT_TRUE(plat::DynLibIsLoaded(libm));
  // The pointer is good only while the library stays loaded, so the call comes before DynLibClose.
  auto cosine = reinterpret_cast<double (*)(double)>(plat::DynLibSymbol(lib, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(plat::DynLibSymbol(lib, "no_such_symbol_here"), nullptr);
  EXPECT_NE(plat::DynLibLastError(), "");
  EXPECT_TRUE(plat::DynLibClose(lib));
}

}  // namespace
