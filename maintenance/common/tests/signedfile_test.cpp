// Signed program files: the signature check against the site's trusted keys
// and the one-time program runner.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "maintenance/common/signedfile.h"
#include "maintenance/common/tests/test_signing.h"
#include "platform/upgradepkg.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own site root with one trusted key. Check passes no key: the keys come from
// the folder that Trust names in host.ini, so the site must be up before SetUp calls Trust.
class SignedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = site_.Host("keys");
    signer_.Trust(keys_);
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
  }
  bool Check(std::string_view data, const std::string& sig) { return plat::VerifySignatureText(data, sig); }

  testsupport::TempSiteRoot site_;
  testsigning::TestSigner signer_;
  std::string keys_;
};

TEST_F(SignedFileTest, OnlyATrustedKeysSignatureOverTheWholeFileIsValid) {
  const std::string data = "program bytes\x01\x02";
  // The 64 signature bytes make 88 base64 characters, so a cut at 76 leaves 12 and the newline
  // Sign adds for the second line.
  const std::string sig = signer_.Sign(data);
  // As the base64 tool writes it: wrapped at 76 characters.
  EXPECT_TRUE(Check(data, sig.substr(0, 76) + "\n" + sig.substr(76)));
  EXPECT_EQ(Check(data, sig), true);
  EXPECT_EQ(Check(data + "x", sig), false);
  EXPECT_EQ(Check(data, "not base64!"), false);
  // Proper base64, but it decodes to 10 bytes where an Ed25519 signature has 64.
  EXPECT_EQ(Check(data, plat::Base64Encode(std::string(10, 1))), false);

  // Has a key of its own, so its signature is well formed and fails only because that key is not
  // trusted yet. Trusting it under another name keeps test.pem beside it.
  testsigning::TestSigner stranger;
  EXPECT_EQ(Check(data, stranger.Sign(data)), false);
  // A second trusted key is tried as well.
  stranger.Trust(keys_, "second");
  EXPECT_EQ(Check(data, stranger.Sign(data)), true);
}

// One condition is broken at a time: the folder's mode is put back to 0755 before the key file is
// opened up to 0666, so the second refusal comes from the key file alone. Last, host.ini names a
// folder that is gone.
TEST_F(SignedFileTest, AFolderOrKeyOthersMayWriteTrustsNothing) {
  const std::string data = "abc";
  const std::string sig = signer_.Sign(data);
  ::chmod(keys_.c_str(), 0777);
  EXPECT_EQ(Check(data, sig), false);
  ::chmod(keys_.c_str(), 0755);
  ::chmod((keys_ + "/test.pem").c_str(), 0666);
  EXPECT_EQ(Check(data, sig), false);
  fs::remove_all(keys_);
  EXPECT_EQ(Check(data, sig), false);
}

// The name asked for, the program on disk and its signature are each spelled differently, and the
// paths returned must carry the spelling on disk.
TEST_F(SignedFileTest, ReadSignedFileFindsTheSignatureWithoutRegardToCase) {
  site_.WriteFile("C/BankOVIN_NT/BankOVIN_NT.XEX", "new program");
  site_.WriteFile("C/BankOVIN_NT/bankovin_nt.xex.sig", signer_.Sign("new program"));
  const maint::SignedFile f = maint::ReadSignedFile("C:\\BankOVIN_NT\\bankovin_nt.XEX");
  EXPECT_TRUE(f.Valid());
  EXPECT_EQ(f.bytes, "new program");
  EXPECT_EQ(f.signatureWinPath, "C:\\BankOVIN_NT\\bankovin_nt.xex.sig");
  // The folder is given without its trailing backslash here, which the search adds.
  EXPECT_EQ(maint::FindFileInFolder("C:\\BankOVIN_NT", "BANKOVIN_NT.xex"),
            "C:\\BankOVIN_NT\\BankOVIN_NT.XEX");
}

// Runs the one-time program with a settle time of 10 ms and keeps each log line as "text EC code",
// so a test can check both the wording and the code.
class RunOnceTest : public SignedFileTest {
 protected:
  maint::RunOnceResult Run(uint32_t limitMs = 10000) {
    return maint::RunOnceProgram("C:\\BankOVIN_NT\\", "OvinRunOnce", limitMs, 10, kTexts,
                                 [this](std::string_view t, int code) {
                                   lines_.push_back(std::string(t) + " EC " + std::to_string(code));
                                 });
  }
  // The signature covers the script as it is at this moment. Placing a script again with sign
  // false writes no signature and leaves an earlier one where it is.
  void Place(const std::string& script, bool sign) {
    site_.WriteExecutable("C/BankOVIN_NT/OvinRunOnce", script);
    if (sign) signer_.SignFile(site_.Host("C/BankOVIN_NT/OvinRunOnce"));
  }
  bool Exists(const char* rel) { return fs::exists(site_.Host(rel)); }

  // The starting text stays null, so a run that goes well logs nothing.
  static constexpr maint::RunOnceTexts kTexts{"Unable to start", "Terminated", "Error Delete File %s "};
  std::vector<std::string> lines_;
};

TEST_F(RunOnceTest, ASignedProgramRunsInTheFolderOnceAndIsDeleted) {
  // Nothing is placed yet: a missing program is a normal result and not an error, and the empty
  // log at the end covers this call too.
  EXPECT_EQ(Run(), maint::RunOnceResult::kNone);
  Place("#!/bin/sh\necho ran > ran.txt\n", true);
  EXPECT_EQ(Run(), maint::RunOnceResult::kDone);
  EXPECT_EQ(site_.ReadFile("C/BankOVIN_NT/ran.txt"), "ran\n");
  EXPECT_FALSE(Exists("C/BankOVIN_NT/OvinRunOnce"));
  EXPECT_FALSE(Exists("C/BankOVIN_NT/OvinRunOnce.SIG"));
  EXPECT_FALSE(Exists("C/BankOVIN_NT/OvinRunOnce.run"));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(RunOnceTest, UnsignedOrTamperedProgramsAreRefusedAndKept) {
  Place("#!/bin/sh\necho ran > ran.txt\n", false);
  EXPECT_EQ(Run(), maint::RunOnceResult::kRefused);
  Place("#!/bin/sh\necho ran > ran.txt\n", true);
  // Rewritten after signing, so a signature is present but belongs to other bytes. This is the
  // second refusal, next to the one with no signature at all, which makes two log lines.
  site_.WriteExecutable("C/BankOVIN_NT/OvinRunOnce", "#!/bin/sh\necho evil > ran.txt\n");
  EXPECT_EQ(Run(), maint::RunOnceResult::kRefused);
  EXPECT_FALSE(Exists("C/BankOVIN_NT/ran.txt"));
  EXPECT_TRUE(Exists("C/BankOVIN_NT/OvinRunOnce"));
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "Unsigned Update Refused C:\\BankOVIN_NT\\OvinRunOnce EC 0");
}

TEST_F(RunOnceTest, AProgramOverItsLimitIsKilledAndStillDeleted) {
  // The script sleeps 20 seconds against a limit of 200 ms, so late.txt could only appear if the
  // script outlived the kill.
  Place("#!/bin/sh\nsleep 20\necho late > late.txt\n", true);
  EXPECT_EQ(Run(200), maint::RunOnceResult::kTerminated);
  EXPECT_FALSE(Exists("C/BankOVIN_NT/OvinRunOnce"));
  EXPECT_FALSE(Exists("C/BankOVIN_NT/late.txt"));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "Terminated EC 0");
}

}  // namespace
