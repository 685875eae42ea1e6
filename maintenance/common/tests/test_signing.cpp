/*
 * Makes real Ed25519 signatures for the tests, so that the production check runs unchanged against
 * them. The constructor creates the key pair, Trust publishes the public half to the site, and
 * Sign and SignFile use the private half, which stays in memory. Signing works without Trust,
 * which is how a test gets a signature from an unknown key.
 */
#include "maintenance/common/tests/test_signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/fileio.h"
#include "platform/hostini.h"
#include "platform/profile.h"
#include "platform/upgradepkg.h"

namespace testsigning {

namespace {
EVP_PKEY* Key(void* k) { return static_cast<EVP_PKEY*>(k); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TestSigner::TestSigner() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* key = nullptr;
  // Throwing here means that no signer exists without a key, so the other methods use key_
  // unchecked.
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
    throw std::runtime_error("no Ed25519 key");
  EVP_PKEY_CTX_free(ctx);
  key_ = key;
}

TestSigner::~TestSigner() { EVP_PKEY_free(Key(key_)); }

void TestSigner::Trust(const std::string& keysFolder, std::string_view name) const {
  std::filesystem::create_directories(keysFolder);
  ::chmod(keysFolder.c_str(), 0755);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, Key(key_));
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // Copied before BIO_free, because data points into the BIO's own buffer.
  const std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  const std::string file = keysFolder + "/" + std::string(name) + ".pem";
  plat::WriteFileAtomic(file, pem);
  ::chmod(file.c_str(), 0644);
  // The setting holds one folder: a second call with another folder replaces the first, while one
  // with the same folder and a new name adds a key.
  WritePrivateProfileString("Upgrade", "Trusted Keys", keysFolder.c_str(), plat::HostIniPath());
}

std::string TestSigner::Sign(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::vector<uint8_t> sig(64);
  size_t sigLen = sig.size();
  // The digest is null because Ed25519 does its own hashing, and the data must be passed in a
  // single EVP_DigestSign call.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, Key(key_)) != 1 ||
      EVP_DigestSign(ctx, sig.data(), &sigLen, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1)
    throw std::runtime_error("signing failed");
  EVP_MD_CTX_free(ctx);
  sig.resize(sigLen);
  return plat::Base64Encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size())) + "\n";
}

void TestSigner::SignFile(const std::string& hostPath) const {
  plat::WriteFileAtomic(hostPath + ".SIG", Sign(Slurp(hostPath)));
}

}  // namespace testsigning
