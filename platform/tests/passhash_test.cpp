// Tests of the password hashes: salted, checkable, refusing what they cannot
// hash faithfully.
#include "platform/passhash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both hashes must verify although they differ, so the check has to take the salt from the stored
// hash and cannot simply compare against a fresh one.
TEST(PassHashTest, HashIsSaltedAndVerifies) {
  const std::string a = plat::HashPassword("tulm8352");
  const std::string b = plat::HashPassword("tulm8352");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(a[0], '$');
  EXPECT_NE(a, b) << "two hashes of one password share their salt";
  EXPECT_EQ(a.find("tulm8352"), std::string::npos);
  EXPECT_TRUE(plat::VerifyPassword("tulm8352", a));
  EXPECT_TRUE(plat::VerifyPassword("tulm8352", b));
}

// Verification answers false for a malformed or unknown hash, just as for a wrong password, so a
// caller has one failure to handle.
TEST(PassHashTest, VerifyRefusesOtherPasswordsAndNonHashes) {
  const std::string h = plat::HashPassword("Vlmor905");
  ASSERT_FALSE(h.empty());
  struct Case {
    std::string phrase;
    std::string hash;
  };
  // The phrase with the NUL is built with its length, 8 + 1 + 1 = 10 bytes. Read as a C string it
  // would end after "Vlmor905" and match.
  const Case refused[] = {
      {"vlmor905", h},                          // case counts
      {"Vlmor90", h},                           // a prefix
      {"Vlmor9055", h},                         // longer
      {"", h},                                  // empty
      {std::string("Vlmor905\0x", 10), h},      // a NUL in the phrase
      {"Vlmor905", ""},                         // no hash
      {"Vlmor905", "*"},                        // a locked account
      {"Vlmor905", "Vlmor905"},                 // a plain text is no hash
      {"Vlmor905", h.substr(0, h.size() - 1)},  // a cut hash
      {"Vlmor905", "$zz$unknownmethod$abc"},    // a method libcrypt lacks
  };
  for (const Case& c : refused) EXPECT_FALSE(plat::VerifyPassword(c.phrase, c.hash)) << c.hash;
}

// Refusal is an empty string, so callers must test for it before storing the result. The limit is
// 511 bytes: 512 are refused.
TEST(PassHashTest, HashRefusesWhatCryptCannotTake) {
  EXPECT_EQ(plat::HashPassword(std::string("ab\0cd", 5)), "");
  EXPECT_EQ(plat::HashPassword(std::string(512, 'x')), "");
  const std::string longest(511, 'x');
  const std::string h = plat::HashPassword(longest);
  ASSERT_FALSE(h.empty());
  EXPECT_TRUE(plat::VerifyPassword(longest, h));
  // One byte less must fail, which shows that the end of a long password is not silently cut off.
  EXPECT_FALSE(plat::VerifyPassword(std::string(510, 'x'), h));
}

// Checks the answer only, not the timing. Lengths count as well: "a" followed by a NUL differs
// from "a".
TEST(PassHashTest, ConstantTimeEqualIsEquality) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},          {"KOTA", "KOTA", true},   {"KOTA", "KOTB", false},
      {"KOTA", "KOT", false},  {"KOT", "KOTA", false},   {"", "a", false},
      {std::string("a\0", 2), "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::ConstantTimeEqual(c.a, c.b), c.equal) << c.a;
}

}  // namespace
