/*
 * Tests the translation of Windows paths to host paths below a site root, the way back, and the
 * confinement of untrusted names to one folder. Drives are one-letter folders of a temporary site
 * root, and the fixtures fill them with names in mixed case, links and special files. Relative
 * names depend on the current folder, which belongs to the whole process, so tests that use them
 * set it first. Expected values are mostly built from the site root, or from real paths where
 * links are involved.
 */
#include "platform/paths.h"
#include "platform/fileio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;
using plat::ConfineError;
using testsupport::TempSiteRoot;

// Resolves links, so that two routes to one place compare equal. The result is empty when the path
// cannot be resolved.
std::string Real(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

TEST(SiteRootTest, FollowsEnvironmentAndDefault) {
  const char* old = std::getenv("OVIN_ROOT");
  // Copied at once, because the pointer from getenv may no longer be good after the setenv and
  // unsetenv calls below.
  const std::string saved = old ? old : "";
  unsetenv("OVIN_ROOT");
  EXPECT_EQ(plat::SiteRoot(), "/var/lib/ovin");
  setenv("OVIN_ROOT", "/srv/site/", 1);
  EXPECT_EQ(plat::SiteRoot(), "/srv/site");
  // The environment is put back, and unset is kept apart from empty, before the temporary root
  // takes over.
  if (old)
    setenv("OVIN_ROOT", saved.c_str(), 1);
  else
    unsetenv("OVIN_ROOT");
  TempSiteRoot site;
  EXPECT_EQ(plat::SiteRoot(), site.Path());
  EXPECT_EQ(plat::WindowsDirectory(), "C:\\WINNT");
  // A new temporary root already has its Windows folder, so the tests need not create it.
  EXPECT_TRUE(fs::is_directory(plat::ToHostPath(plat::WindowsDirectory())));
}

class PathsTest : public ::testing::Test {
 protected:
  // The mixed case is deliberate: the tests ask for these names in other spellings. "Data" beside
  // "DATA", and the three files in Both, need a host file system that tells case apart.
  void SetUp() override {
    site_.WriteFile("C/Img/Day01/File.TXT", "x");
    site_.WriteFile("C/WINNT/REDURE.INI", "[x]\n");
    site_.WriteFile("C/Data/one", "");
    site_.WriteFile("C/DATA/two", "");
    site_.WriteFile("C/Both/data", "");
    site_.WriteFile("C/Both/DATA", "");
    site_.WriteFile("C/Both/Data", "");
    site_.WriteFile("D/IMG/121805/T121805.DTF", "dtf");
    // One program has no extension on disk and the other keeps it, for the two ways
    // ProgramHostPath can find a program.
    site_.WriteFile("C/OVIN/OVINSVC", "#!/bin/sh\n");
    site_.WriteFile("C/OVIN/TOOL.EXE", "");
  }
  std::string H(const std::string& rel) const { return site_.Host(rel); }
  TempSiteRoot site_;
  const std::string startCwd_ = fs::current_path().string();  // a folder on no drive
};

// Each component is looked up on disk without regard to case, from the drive down. Once one is
// missing, the rest is taken as written, so a path for a new file can be translated too.
TEST_F(PathsTest, TranslatesWindowsPaths) {
  struct Case {
    const char* cwd;  // set with SetCurrentDirectory first; nullptr: the test's own folder
    const char* win;
    const char* host;  // relative to the site root; nullptr: expect "" ; "=" : unchanged
  };
  // For "dAtA" no name matches exactly, and in byte order "DATA" comes before "Data" and "data",
  // as capitals sort first. Only the current drive has a current folder: with D:\IMG current,
  // "C:Usr0003.CMP" goes to the top of C, although earlier rows had C:\WINNT as current folder.
  const Case cases[] = {
      {nullptr, "C:\\IMG\\Day01\\File.TXT", "C/Img/Day01/File.TXT"},
      {nullptr, "c:\\img\\DAY01\\file.txt", "C/Img/Day01/File.TXT"},
      {nullptr, "C:/img/day01/FILE.txt", "C/Img/Day01/File.TXT"},
      {nullptr, "C:\\\\img\\\\.\\day01\\\\file.txt", "C/Img/Day01/File.TXT"},
      {nullptr, "C:\\img\\day01\\", "C/Img/Day01"},
      {nullptr, "C:\\", "C"},
      {nullptr, "d:\\img\\121805\\t121805.dtf", "D/IMG/121805/T121805.DTF"},
      // Missing components keep their spelling; existing ones before them are matched.
      {nullptr, "C:\\img\\NewDay\\New.Txt", "C/Img/NewDay/New.Txt"},
      {nullptr, "C:\\img\\day01\\Missing\\Img", "C/Img/Day01/Missing/Img"},
      {nullptr, "Q:\\Nothing\\Here", "Q/Nothing/Here"},
      // Names that differ only in case: the exact one, else the first in byte order.
      {nullptr, "C:\\Data", "C/Data"},
      {nullptr, "C:\\DATA", "C/DATA"},
      {nullptr, "C:\\Both\\dAtA", "C/Both/DATA"},
      {nullptr, "C:\\Both\\data", "C/Both/data"},
      // ".." is applied to the Windows path; it cannot climb above the drive.
      {nullptr, "C:\\IMG\\..\\winnt\\redure.ini", "C/WINNT/REDURE.INI"},
      {nullptr, "C:\\..\\..\\WINNT", "C/WINNT"},
      // Drive-relative, root-relative and relative names.
      {"C:\\WINNT", "C:Usr0003.CMP", "C/WINNT/Usr0003.CMP"},
      {"C:\\WINNT", "c:redure.ini", "C/WINNT/REDURE.INI"},
      {"C:\\WINNT", "D:T121805.DTF", "D/T121805.DTF"},
      {"D:\\IMG", "C:Usr0003.CMP", "C/Usr0003.CMP"},
      {"D:\\IMG", "D:121805\\T121805.DTF", "D/IMG/121805/T121805.DTF"},
      {"D:\\IMG", "\\WINNT\\x", "D/WINNT/x"},
      {nullptr, "\\WINNT\\REDURE.INI", "C/WINNT/REDURE.INI"},
      {"d:\\img", "121805\\t121805.dtf", "D/IMG/121805/T121805.DTF"},
      {"D:\\IMG\\121805", "..\\..\\x", "D/x"},
      {"D:\\IMG\\121805", ".\\T121805.DTF", "D/IMG/121805/T121805.DTF"},
      // Linux paths pass through; UNC and device names have no translation.
      {nullptr, "/dev/ttyS0", "="},
      {nullptr, "/tmp/../x//y", "="},
      {nullptr, "", nullptr},
      {nullptr, "\\\\server\\share\\x", nullptr},
      {nullptr, "\\\\.\\pipe\\OVIN", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("cwd=") + (c.cwd ? c.cwd : "-") + " win=" + c.win);
    // The folder is set for each row, since a row would otherwise start in the one its predecessor
    // left behind.
    if (c.cwd) {
      ASSERT_TRUE(plat::SetCurrentDirectory(c.cwd));
    } else {
      ASSERT_EQ(chdir(startCwd_.c_str()), 0);
    }
    const std::string got = plat::ToHostPath(c.win);
    if (!c.host)
      EXPECT_EQ(got, "");
    else if (std::string(c.host) == "=")
      EXPECT_EQ(got, c.win);
    else
      EXPECT_EQ(got, H(c.host));
  }
}

// The cache keeps the translation of a folder, not of a file, so names in the same folder share
// one lookup.
TEST_F(PathsTest, StoreFoldersAreTranslatedOnceAndForgottenOnRequest) {
  ASSERT_TRUE(plat::MakeDirectories(site_.Host("E/img/L050304/10")));
  const std::string host = site_.Host("E/img/L050304/10/C1.PCX");
  // This first call finds "img" on disk for "IMG" and keeps that answer.
  EXPECT_EQ(plat::ToHostPathCached("E:\\IMG\\L050304\\10\\C1.PCX"), host);
  // The name part is taken as given; the folder as found.
  EXPECT_EQ(plat::ToHostPathCached("e:\\Img\\l050304\\10\\New.PCX"), site_.Host("E/img/L050304/10/New.PCX"));
  // A folder renamed meanwhile: the kept translation holds until forgotten.
  ASSERT_EQ(::rename(site_.Host("E/img").c_str(), site_.Host("E/IMAGES").c_str()), 0);
  // A fresh lookup would now find "Img". The next call still answers with "img", which no longer
  // exists, and that shows it came from the cache.
  ASSERT_TRUE(plat::MakeDirectories(site_.Host("E/Img/L050304/10")));
  EXPECT_EQ(plat::ToHostPathCached("E:\\IMG\\L050304\\10\\C1.PCX"), host);
  // Takes the path of a file and drops the translation of its folder. Whoever renames or replaces
  // a folder has to call it, or later calls keep using the old name.
  plat::ForgetCachedFolder("E:\\IMG\\L050304\\10\\C1.PCX");
  EXPECT_EQ(plat::ToHostPathCached("E:\\IMG\\L050304\\10\\C1.PCX"), site_.Host("E/Img/L050304/10/C1.PCX"));
  // A folder that does not exist is never kept; other paths are translated as usual.
  EXPECT_EQ(plat::ToHostPathCached("E:\\NONE\\X.PCX"), site_.Host("E/NONE/X.PCX"));
  // The call before found nothing and returned "NONE" as written. Had that been kept, the next
  // call would miss the new folder "none".
  ASSERT_TRUE(plat::MakeDirectories(site_.Host("E/none")));
  EXPECT_EQ(plat::ToHostPathCached("E:\\NONE\\X.PCX"), site_.Host("E/none/X.PCX"));
  // A drive-relative name depends on the current folder, so it must get the same answer as the
  // uncached call.
  EXPECT_EQ(plat::ToHostPathCached("C:name"), plat::ToHostPath("C:name"));
  EXPECT_EQ(plat::ToHostPathCached("/dev/null"), "/dev/null");
}

TEST_F(PathsTest, RelativeNamesOutsideTheDrivesUseTheCurrentFolder) {
  // Below the site root, but in no drive: "elsewhere" is not a single letter.
  const std::string outside = site_.Path() + "/elsewhere";
  fs::create_directories(outside + "/Sub");
  ASSERT_EQ(chdir(outside.c_str()), 0);
  // The expected path is resolved because the system reports the current folder by its real path,
  // which differs if the temporary folder is reached through a link.
  const std::string realOutside = Real(outside);
  EXPECT_EQ(plat::ToHostPath("sub\\a.txt"), realOutside + "/Sub/a.txt");
  // Root-relative and drive-relative names go to drive C from a folder on no drive.
  EXPECT_EQ(plat::ToHostPath("\\IMG"), H("C/Img"));
  // With no current drive, "C:" means the top of drive C.
  EXPECT_EQ(plat::ToHostPath("C:Usr0001.CMP"), H("C/Usr0001.CMP"));
}

TEST_F(PathsTest, DriveThatIsALinkToAMountPoint) {
  const std::string mount = site_.Path() + "/mnt-e";
  fs::create_directories(mount + "/IMG");
  // Drive E is a link, so the real path of anything on it does not contain the drive folder, and
  // the drive cannot be read off the current folder's path alone.
  fs::create_directory_symlink(mount, H("E"));
  // The answers below still go through E and not through the mount point. Names on drive C do not
  // follow the current folder of E.
  ASSERT_TRUE(plat::SetCurrentDirectory("E:\\img"));
  EXPECT_EQ(plat::ToHostPath("E:x.dat"), H("E/IMG/x.dat"));
  EXPECT_EQ(plat::ToHostPath("C:x.dat"), H("C/x.dat"));
  // Entered without SetCurrentDirectory: the drive is found through the real
  // path of its folder.
  fs::create_directory(mount + "/IMG/Sub");
  ASSERT_EQ(chdir((mount + "/IMG/Sub").c_str()), 0);
  EXPECT_EQ(plat::ToHostPath("E:x.dat"), H("E/IMG/Sub/x.dat"));
  // The way back also recognises a real path below the mount point and gives it the letter of the
  // drive that links there.
  EXPECT_EQ(plat::ToWindowsPath(Real(mount) + "/IMG/x.dat"), "E:\\IMG\\x.dat");
}

TEST_F(PathsTest, SetCurrentDirectory) {
  // A missing folder and an empty name are both refused with false, not with an exception.
  EXPECT_FALSE(plat::SetCurrentDirectory("C:\\NoSuchFolder"));
  EXPECT_FALSE(plat::SetCurrentDirectory(""));
  ASSERT_TRUE(plat::SetCurrentDirectory("c:\\img\\DAY01"));
  // Compared by real path, so the check does not depend on how the temporary folder is reached.
  EXPECT_EQ(Real("."), Real(H("C/Img/Day01")));
  // A relative change is taken from the current folder.
  ASSERT_TRUE(plat::SetCurrentDirectory(".."));
  EXPECT_EQ(Real("."), Real(H("C/Img")));
}

// A Windows program name ending in .exe, in whatever case, may stand for a host file without the
// extension: OvinSvc.exe finds OVINSVC. Where no such file exists the plain translation is
// returned, so a missing program keeps its .Exe.
TEST_F(PathsTest, ProgramHostPath) {
  struct Case {
    const char* win;
    const char* host;
  };
  const Case cases[] = {
      {"C:\\ovin\\OvinSvc.exe", "C/OVIN/OVINSVC"},
      {"C:\\OVIN\\OVINSVC.EXE", "C/OVIN/OVINSVC"},
      {"C:\\OVIN\\tool.exe", "C/OVIN/TOOL.EXE"},
      {"C:\\OVIN\\Missing.Exe", "C/OVIN/Missing.Exe"},
      {"C:\\OVIN\\OVINSVC", "C/OVIN/OVINSVC"},
      {"C:\\IMG.exe", "C/IMG.exe"},  // a folder without the extension is no program
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.win);
    EXPECT_EQ(plat::ProgramHostPath(c.win), H(c.host));
  }
}

TEST_F(PathsTest, ToWindowsPathIsTheInverseBelowTheRoot) {
  // Spelled as on disk, because the way back returns the disk's spelling: "c:\img" would come back
  // as "C:\Img". The last one does not exist and keeps the case it was given.
  const char* existing[] = {"C:\\Img\\Day01\\File.TXT", "C:\\WINNT\\REDURE.INI", "D:\\IMG\\121805",
                            "C:\\Img\\NewDay\\New.Txt"};
  for (const char* w : existing) {
    SCOPED_TRACE(w);
    EXPECT_EQ(plat::ToWindowsPath(plat::ToHostPath(w)), w);
  }
  // A drive folder itself becomes "C:\" with the backslash; "C:" alone would be a drive-relative
  // name.
  EXPECT_EQ(plat::ToWindowsPath(H("C")), "C:\\");
  // Repeated slashes, "." and ".." are removed before the path is converted.
  EXPECT_EQ(plat::ToWindowsPath(H("C/./Img//Day01/../Day01")), "C:\\Img\\Day01");
  // The root itself, and folders in it whose name is not a single letter, such as "CD", lie on no
  // drive and have no Windows path.
  EXPECT_EQ(plat::ToWindowsPath(site_.Path()), std::nullopt);
  EXPECT_EQ(plat::ToWindowsPath(H("elsewhere/x")), std::nullopt);
  EXPECT_EQ(plat::ToWindowsPath(H("CD/x")), std::nullopt);
  EXPECT_EQ(plat::ToWindowsPath("/etc/passwd"), std::nullopt);
  EXPECT_EQ(plat::ToWindowsPath(""), std::nullopt);
  ASSERT_TRUE(plat::SetCurrentDirectory("D:\\IMG"));
  // A relative host path is completed from the current folder before it is converted.
  EXPECT_EQ(plat::ToWindowsPath("121805/T121805.DTF"), "D:\\IMG\\121805\\T121805.DTF");
}

// Adds to the tree what could lead a name out of D:\IMG: links to a file beside it, to a system
// file, to a device and to its parent folder. Two links that stay inside show that links as such
// are allowed.
class ConfinedTest : public PathsTest {
 protected:
  void SetUp() override {
    PathsTest::SetUp();
    site_.WriteFile("D/SECRET.TXT", "secret");
    const std::string img = H("D/IMG");
    fs::create_directory(img + "/sub");
    // A relative link is resolved from the folder that holds it, so this one reaches D/SECRET.TXT:
    // the same drive, but outside the root D/IMG.
    fs::create_symlink("../SECRET.TXT", img + "/out.lnk");
    fs::create_symlink("/etc/passwd", img + "/abs.lnk");
    fs::create_symlink("/dev/null", img + "/dev.lnk");
    fs::create_directory_symlink(H("D"), img + "/outdir");
    fs::create_symlink("121805/T121805.DTF", img + "/in.lnk");
    fs::create_directory_symlink("121805", img + "/indir");
    fs::create_symlink("/nonexistent-ovin-target/x", img + "/dangling.lnk");
    // A named pipe lies inside the root, yet it is no regular file, and opening one can block
    // until the other end is opened.
    ASSERT_EQ(mkfifo((img + "/pipe").c_str(), 0600), 0);
  }
};

TEST_F(ConfinedTest, RefusesEscapesAndAcceptsNamesInside) {
  struct Case {
    // A view keeps the bytes after a NUL, which a C string would lose. It owns nothing, so nulName
    // must outlive the table.
    std::string_view name;
    // Allows only the last component to be missing, for a file about to be created. Its folder
    // must exist: "nodir\missing.txt" is still kNotFound, and so is a name below a plain file.
    bool allowMissing;
    ConfineError error;
    const char* result;  // below the site root, compared through its real path
  };
  // 18 characters, the NUL and 16 more make 35. The name ends at the NUL, so the part with ".."
  // after it has no effect and the file before it is found.
  const std::string nulName("121805\\T121805.DTF\0..\\..\\SECRET.TXT", 35);
  // A ".." is refused even where the path would end up inside, and before the root is compared:
  // "D:\IMG\..\SECRET.TXT" gives kDotDot, not kAbsolute. A full path passes only below the root,
  // compared by whole components, so "D:\IMGX\a" does not count as inside "D:\IMG". Links are
  // judged by where they lead. A dangling link is kNotRegular when missing names are allowed,
  // because the link itself exists and creating the file would follow it.
  const Case cases[] = {
      {"121805\\T121805.DTF", false, ConfineError::kNone, "D/IMG/121805/T121805.DTF"},
      {"121805/t121805.dtf", false, ConfineError::kNone, "D/IMG/121805/T121805.DTF"},
      {"D:\\IMG\\121805\\T121805.DTF", false, ConfineError::kNone, "D/IMG/121805/T121805.DTF"},
      {"d:\\img\\\\121805\\.\\T121805.DTF", false, ConfineError::kNone, "D/IMG/121805/T121805.DTF"},
      {nulName, false, ConfineError::kNone, "D/IMG/121805/T121805.DTF"},
      {"in.lnk", false, ConfineError::kNone, "D/IMG/121805/T121805.DTF"},
      {"indir\\T121805.DTF", false, ConfineError::kNone, "D/IMG/121805/T121805.DTF"},
      {"", false, ConfineError::kEmpty, nullptr},
      {"..", false, ConfineError::kDotDot, nullptr},
      {"..\\SECRET.TXT", false, ConfineError::kDotDot, nullptr},
      {"a\\..\\..\\x", false, ConfineError::kDotDot, nullptr},
      {"121805\\..\\121805\\T121805.DTF", false, ConfineError::kDotDot, nullptr},
      {"D:\\IMG\\..\\SECRET.TXT", true, ConfineError::kDotDot, nullptr},
      {"/etc/passwd", false, ConfineError::kAbsolute, nullptr},
      {"C:\\WINNT\\REDURE.INI", false, ConfineError::kAbsolute, nullptr},
      {"D:\\SECRET.TXT", false, ConfineError::kAbsolute, nullptr},
      {"D:\\IMGX\\a", false, ConfineError::kAbsolute, nullptr},
      {"D:121805\\T121805.DTF", false, ConfineError::kAbsolute, nullptr},
      {"\\IMG\\121805\\T121805.DTF", false, ConfineError::kAbsolute, nullptr},
      {"\\\\server\\share\\x", false, ConfineError::kAbsolute, nullptr},
      {"\\\\.\\COM1", false, ConfineError::kAbsolute, nullptr},
      {"121805\\NUL", true, ConfineError::kAbsolute, nullptr},
      {"con.txt", true, ConfineError::kAbsolute, nullptr},
      {"out.lnk", false, ConfineError::kEscape, nullptr},
      {"abs.lnk", false, ConfineError::kEscape, nullptr},
      {"dev.lnk", false, ConfineError::kEscape, nullptr},
      {"outdir\\SECRET.TXT", false, ConfineError::kEscape, nullptr},
      {"outdir\\new.txt", true, ConfineError::kEscape, nullptr},
      {"pipe", false, ConfineError::kNotRegular, nullptr},
      {"121805", false, ConfineError::kNotRegular, nullptr},
      {"D:\\IMG", false, ConfineError::kNotRegular, nullptr},
      {"dangling.lnk", true, ConfineError::kNotRegular, nullptr},
      {"dangling.lnk", false, ConfineError::kNotFound, nullptr},
      {"missing.txt", false, ConfineError::kNotFound, nullptr},
      {"nodir\\missing.txt", true, ConfineError::kNotFound, nullptr},
      {"121805\\T121805.DTF\\x", true, ConfineError::kNotFound, nullptr},
      {"missing.txt", true, ConfineError::kNone, "D/IMG/missing.txt"},
      {"SUB\\New.Cmp", true, ConfineError::kNone, "D/IMG/sub/New.Cmp"},
      {"121805\\T121805.DTF", true, ConfineError::kNone, "D/IMG/121805/T121805.DTF"},
  };
  // The root in another case and with a trailing backslash must give the same answers for each
  // name.
  for (const char* root : {"D:\\IMG", "d:\\img\\"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("root=") + root + " name=" + std::string(c.name) + (c.allowMissing ? " (allowMissing)" : ""));
      const plat::ConfinedPath got = plat::ResolveConfined(root, c.name, c.allowMissing);
      // Cast to int so that a failure prints plain numbers.
      EXPECT_EQ(static_cast<int>(got.error), static_cast<int>(c.error));
      if (c.result) {
        const std::string rel = c.result;
        const size_t slash = rel.rfind('/');
        // Only the folder is resolved and the last name is added as it stands, because
        // "missing.txt" does not exist and realpath would fail on the whole path. The second
        // substr keeps the slash.
        EXPECT_EQ(got.hostPath, Real(H(rel.substr(0, slash))) + rel.substr(slash));
      }
    }
  }
}

// A link above the root is part of where the root lies and is no escape; only what leaves the
// resolved root is refused.
TEST_F(ConfinedTest, RootOnALinkedDriveAndMissingRoot) {
  const std::string mount = site_.Path() + "/mnt-f";
  fs::create_directories(mount + "/IMG/A");
  site_.WriteFile("mnt-f/IMG/A/x.jpg", "j");
  fs::create_directory_symlink(mount, H("F"));
  const plat::ConfinedPath ok = plat::ResolveConfined("F:\\IMG", "F:\\img\\a\\X.JPG");
  EXPECT_EQ(ok.error, ConfineError::kNone);
  // The result names the file through the mount point, in the spelling found on disk, and no
  // longer through the link F.
  EXPECT_EQ(ok.hostPath, Real(mount + "/IMG/A/x.jpg"));
  EXPECT_EQ(plat::ResolveConfined("F:\\IMG", "D:\\IMG\\121805\\T121805.DTF").error, ConfineError::kAbsolute);
  // Drive G does not exist. A root that cannot be found is reported like a missing file.
  EXPECT_EQ(plat::ResolveConfined("G:\\IMG", "x.jpg").error, ConfineError::kNotFound);
  // The whole drive as the root.
  const plat::ConfinedPath drive = plat::ResolveConfined("D:\\", "D:\\IMG\\121805\\T121805.DTF");
  // With a whole drive as the root, its own backslash already ends the prefix, and files on it are
  // accepted while those of another drive are refused.
  EXPECT_EQ(drive.error, ConfineError::kNone);
  EXPECT_EQ(plat::ResolveConfined("D:\\", "C:\\WINNT\\REDURE.INI").error, ConfineError::kAbsolute);
}

}  // namespace
