// Signed upgrade packages: the manifest's form and what a checked copy is.
#include "platform/upgradepkg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/fileio.h"
#include "testsupport/site_root.h"

namespace {

TEST(UpgradePackage, Base64AndHashes) {
  std::string out;
  // The last text holds a zero byte, so its length of 3 is given; without it the string would end
  // before the first character.
  for (const std::string& s : {std::string(""), std::string("a"), std::string("ab"),
                              std::string("abc"), std::string("\0\xff\x10", 3)}) {
    if (s.empty()) continue;
    // The added newline shows that a line end after the encoded text is accepted, which matters
    // because signatures are written to their file with one.
    ASSERT_TRUE(plat::Base64Decode(plat::Base64Encode(s) + "\n", &out)) << s;
    EXPECT_EQ(out, s);
  }
  // Three characters do not make a full group of four, and the next text has a full group but a
  // character outside the alphabet.
  EXPECT_FALSE(plat::Base64Decode("abc", &out));
  EXPECT_FALSE(plat::Base64Decode("ab$=", &out));
  EXPECT_EQ(plat::Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Gives each test a site root with a new key pair, a host.ini that trusts the folder holding the
// public key, and a package of two files. The package is left unsigned, so a test has to call
// SignPackage before it can verify.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::GenerateSigningKey(&key_, &pub_));
    root_.WriteFile("keys/a.pem", pub_);
    root_.WriteFile("host.ini", "[Upgrade]\nTrusted Keys=" + root_.Host("keys") + "\n");
    root_.WriteFile("pkg/UPGRADE.CFG", "[Files]\nNumber=0\n");
    root_.WriteExecutable("pkg/bin/run.BAT", "echo\n", 0750);
  }
  testsupport::TempSiteRoot root_;
  std::string key_, pub_;
};

TEST_F(PackageTest, ACheckedCopyIsPrivateAndWhole) {
  ASSERT_EQ(plat::SignPackage(root_.Host("pkg"), key_), "");
  // A manifest line is the hash, two spaces and the path relative to the package. The manifest
  // does not list itself.
  EXPECT_EQ(root_.ReadFile("pkg/UPGRADE.SHA256"),
            plat::Sha256Hex("[Files]\nNumber=0\n") + "  UPGRADE.CFG\n" + plat::Sha256Hex("echo\n") +
                "  bin/run.BAT\n");
  EXPECT_EQ(plat::VerifyPackage(root_.Host("pkg")), "");
  std::string copy;
  ASSERT_EQ(plat::StageCheckedPackage(root_.Host("pkg"), &copy), "");
  // rfind with start 0 can match only at the beginning, so this is a prefix test; the rest of the
  // folder name is not fixed.
  EXPECT_EQ(copy.rfind(root_.Host("run/upgrade/package-"), 0), 0u) << copy;
  EXPECT_EQ(plat::FileMode(copy), 0700);
  EXPECT_EQ(plat::FileMode(copy + "/bin/run.BAT") & 0100, 0100) << "a script stays runnable";
  EXPECT_EQ(plat::ReadWholeFile(copy + "/UPGRADE.CFG").value_or(""), "[Files]\nNumber=0\n");
  plat::RemovePackageCopy(copy);
  EXPECT_FALSE(plat::FileExists(copy));
  // Nothing outside the folder of checked copies is ever removed.
  plat::RemovePackageCopy(root_.Host("pkg"));
  EXPECT_TRUE(plat::FileExists(root_.Host("pkg/UPGRADE.CFG")));

  // No trusted key at all: refused.
  root_.WriteFile("host.ini", "[Upgrade]\nTrusted Keys=" + root_.Host("none") + "\n");
  // The package and its signature are unchanged since the successful check; only host.ini now
  // names another key folder, so the setting must be read again on each call.
  EXPECT_EQ(plat::VerifyPackage(root_.Host("pkg")), "not signed by a trusted key");
}

TEST_F(PackageTest, MalformedManifestsAreRefused) {
  ASSERT_EQ(plat::SignPackage(root_.Host("pkg"), key_), "");
  const std::string good = root_.ReadFile("pkg/UPGRADE.SHA256");
  // This is the true hash of bin/run.BAT, so where that file is listed a second time it is the
  // repeated path that is refused, not a wrong hash.
  const std::string h = plat::Sha256Hex("echo\n");
  // Each manifest is signed by the trusted key, so only its form can refuse it.
  for (const std::string& bad :
       {good + h + "  ../outside\n", good + h + "  /etc/passwd\n", good + h + "  bin//run.BAT\n",
        good + h + "  bin/run.BAT\n", good + h + "  UPGRADE.SIG\n", good + "xyz  bin/run.BAT\n",
        good + h.substr(0, 63) + "G  bin/x\n"}) {
    root_.WriteFile("pkg/UPGRADE.SHA256", bad);
    root_.WriteFile("pkg/UPGRADE.SIG", plat::SignText(bad, key_) + "\n");
    const std::string why = plat::VerifyPackage(root_.Host("pkg"));
    EXPECT_NE(why.find("UPGRADE.SHA256 malformed at line 3"), std::string::npos) << bad << why;
  }
}

}  // namespace
