// Signing for the tests of signed updates: a fresh Ed25519 key, its public
// half as a trusted key of the site, and "<file>.SIG" files made with it.
#pragma once

#include <string>
#include <string_view>

namespace testsigning {

class TestSigner {
 public:
  TestSigner();   // a new key
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  // Writes the public key as "<name>.pem" into keysFolder (a Linux path,
  // made when missing, mode 0755) and names the folder in host.ini
  // [Upgrade] "Trusted Keys" of the current site root.
  void Trust(const std::string& keysFolder, std::string_view name = "test") const;
  // The base64 signature text of data.
  std::string Sign(std::string_view data) const;
  // Writes hostPath + ".SIG" for the file's current content.
  void SignFile(const std::string& hostPath) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
};

}  // namespace testsigning
