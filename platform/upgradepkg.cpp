/*
 * Signs folders of files with Ed25519 and checks such packages. SignPackage writes a manifest of
 * SHA-256 hashes and a base64 signature over the manifest's text. VerifyPackage goes the other
 * way: signature against the trusted keys, then the manifest's form, then files against hashes.
 * StageCheckedPackage verifies a private copy rather than the source, so that what was checked is
 * what the caller gets, and RemovePackageCopy disposes of it. Functions that report a reason as a
 * string return "" for success.
 */
#include "platform/upgradepkg.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/fileio.h"
#include "platform/hostini.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace plat {

namespace {

constexpr size_t kMaxFiles = 10000;
// The package folder itself is depth 0, so folders up to sixteen levels below it are read.
constexpr int kMaxDepth = 16;
// The fixed length of an Ed25519 signature.
constexpr size_t kSignatureBytes = 64;

// Deleters for the OpenSSL handles, so that every early return frees them.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// High half of each byte first: 0xAF gives "af". The digits must stay lower case, because
// ParseManifest accepts no others and VerifyPackage compares the hashes as text.
std::string Hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// SHA-256 of a file read through a descriptor that follows no link; "" when
// it cannot be read.
std::string Sha256OfFile(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO. The type is then checked on the descriptor,
  // not the path, so the file checked is the file read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  MdCtx ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::vector<char> buf(64 * 1024);
  while (ok) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty file still has a 64-digit hash, so "" can only mean failure.
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return {};
  return Hex(md, len);
}

// The regular files below a folder, as relative paths with '/'; "" or why
// the folder is no package.
std::string ListFiles(const std::string& root, const std::string& rel, int depth,
                      std::vector<std::string>* files, std::vector<std::string>* folders) {
  // Called with an empty rel and depth 0 for the root, then once for each folder found. What was
  // collected before a failure stays in files and folders, so callers must look at the returned
  // reason first.
  if (depth > kMaxDepth) return "folders nested too deep: " + rel;
  const std::string dirPath = rel.empty() ? root : root + "/" + rel;
  const int dfd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return "cannot read the folder " + (rel.empty() ? std::string(".") : rel);
  DIR* dir = ::fdopendir(dfd);
  // From here closedir also closes dfd; only when fdopendir fails is it still ours to close.
  if (dir == nullptr) {
    ::close(dfd);
    return "cannot read the folder " + rel;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  // readdir gives no fixed order; sorting makes the same folder yield the same manifest text.
  std::sort(names.begin(), names.end());
  std::string why;
  for (const std::string& name : names) {
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    // Looked up relative to the open folder and without following links, so a link shows up as a
    // link and is refused below.
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      why = "cannot look at " + r;
      break;
    }
    // The manifest holds one path a line, so a line end in a name would split its entry.
    if (name.find_first_of("\r\n") != std::string::npos) {
      why = "a file name with a line end";
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // A folder is noted before what lies in it, the order StageCheckedPackage needs to create
      // them one by one.
      if (folders != nullptr) folders->push_back(r);
      why = ListFiles(root, r, depth + 1, files, folders);
      if (!why.empty()) break;
    } else if (S_ISREG(st.st_mode)) {
      if (files->size() >= kMaxFiles) {
        why = "too many files";
        break;
      }
      files->push_back(r);
    } else {
      why = (S_ISLNK(st.st_mode) ? "a link in the package: " : "not a plain file: ") + r;
      break;
    }
  }
  ::closedir(dir);
  return why;
}

// The manifest and its signature cannot be listed: the manifest would have to hold its own hash,
// and the signature is made after it. Signing and verifying skip both, and a manifest that names
// either is malformed.
bool IsOwnFile(const std::string& rel) {
  return rel == kPackageManifest || rel == kPackageSignature;
}

// Accepts only relative paths that stay below the package folder: "bin/tool" passes, while
// "/bin/tool", "bin//tool" and "bin/../../x" do not.
bool IsAcceptablePath(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  // The equal case catches a trailing slash: for "a/" start reaches 2, the size, and the empty
  // last part is refused.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The manifest's lines as path -> hash; "" or why it is malformed.
std::string ParseManifest(std::string_view text, std::map<std::string, std::string>* out) {
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t end = text.find('\n');
    // Without a further line end, end is npos and substr takes all that is left, so the last line
    // needs no terminator.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // Empty lines are skipped but counted, so the number matches what an editor shows.
    const std::string bad = std::string(kPackageManifest) + " malformed at line " +
                            std::to_string(lineNo);
    // 64 hash digits, two separator characters and at least one character of path make 67.
    if (line.size() < 67) return bad;
    const std::string_view hash = line.substr(0, 64);
    if (hash.find_first_not_of("0123456789abcdef") != std::string_view::npos) return bad;
    // The separators sha256sum writes: two spaces, or a space and '*' for binary mode.
    if (line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) return bad;
    const std::string path(line.substr(66));
    if (!IsAcceptablePath(path) || IsOwnFile(path)) return bad;
    // A path listed twice is refused, so no file can have two hashes to choose from.
    if (!out->emplace(path, std::string(hash)).second) return bad;
  }
  return {};
}

Pkey ReadPublicKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // Any other key type counts as no key at all; the callers test only for null.
  if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

Pkey ReadPrivateKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

bool Ed25519Verify(EVP_PKEY* key, std::string_view message, std::string_view signature) {
  MdCtx ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing and takes the message in a single
  // call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::string PemOfPublic(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own memory, so the text is copied before bio frees it.
  return std::string(data, static_cast<size_t>(n));
}

// Reads a file of the package that must be a plain file.
std::optional<std::string> ReadPlain(const std::string& path) {
  if (IsSymbolicLink(path) || !IsRegularFile(path)) return std::nullopt;
  return ReadWholeFile(path);
}

// Copies one file, following no link, into a new file of the given mode.
bool CopyPlain(const std::string& from, const std::string& to, unsigned mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // O_EXCL makes this fail when the name already exists, even as a link, so nothing is
  // overwritten.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (out < 0) {
    ::close(in);
    return false;
  }
  std::vector<char> buf(64 * 1024);
  bool ok = true;
  while (ok) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // write may take only part of the block; done marks where the next attempt goes on.
    size_t done = 0;
    while (ok && done < static_cast<size_t>(n)) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += static_cast<size_t>(w);
    }
  }
  ::close(in);
  // Some write errors are reported only at close, so a failure here also fails the copy.
  if (::close(out) != 0) ok = false;
  return ok;
}

// Removes a tree as far as it can and reports nothing. lstat makes a link count as itself, so the
// link is unlinked and its target left alone.
void RemoveCopyTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
      // The names were collected and the folder closed first, so the recursion holds no descriptor
      // for each level.
      for (const std::string& n : names) RemoveCopyTree(path + "/" + n);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
  return Hex(md, len);
}

std::string Base64Encode(std::string_view data) {
  // Four characters for each started group of three bytes, plus the terminator EVP_EncodeBlock
  // writes: a 64-byte signature needs 88 + 1.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

bool Base64Decode(std::string_view text, std::string* out) {
  text = TrimBlanks(text);
  // Blanks and line ends are dropped at the end of the text; a line end inside it makes the
  // decoding fail. VerifySignatureText strips those beforehand.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
    text = TrimBlanks(text);
  }
  if (text.empty() || text.size() % 4 != 0) return false;
  if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
      std::string_view::npos) {
    return false;
  }
  std::string buf(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  // "QQ==" is four characters, so n is 3; the two '=' take off two and leave the single byte 'A'.
  size_t len = static_cast<size_t>(n);
  // DecodeBlock counts the padding as zero bytes.
  if (text.size() >= 1 && text[text.size() - 1] == '=') --len;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
  buf.resize(len);
  *out = std::move(buf);
  return true;
}

bool GenerateSigningKey(std::string* privatePem, std::string* publicPem) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return false;
  Bio bio(BIO_new(BIO_s_mem()));
  // No cipher is passed, so the PEM text holds the private key unencrypted.
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return false;
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  *privatePem = std::string(data, static_cast<size_t>(n));
  *publicPem = PemOfPublic(key.get());
  return !publicPem->empty();
}

bool PublicKeyOf(const std::string& privatePem, std::string* publicPem) {
  Pkey key = ReadPrivateKey(privatePem);
  if (!key) return false;
  *publicPem = PemOfPublic(key.get());
  return !publicPem->empty();
}

std::string SignText(std::string_view text, const std::string& privatePem) {
  Pkey key = ReadPrivateKey(privatePem);
  if (!key) return {};
  MdCtx ctx(EVP_MD_CTX_new());
  unsigned char sig[kSignatureBytes];
  // Goes in as the room in sig and comes back as the length written.
  size_t sigLen = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sigLen, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1) {
    return {};
  }
  return Base64Encode(std::string_view(reinterpret_cast<char*>(sig), sigLen));
}

std::string SignPackage(const std::string& folder, const std::string& privatePem) {
  Pkey key = ReadPrivateKey(privatePem);
  // Checked here, although SignText reads the key again, so that a wrong key is reported before
  // any file is hashed.
  if (!key) return "not an Ed25519 private key";
  std::vector<std::string> files;
  if (std::string why = ListFiles(folder, "", 0, &files, nullptr); !why.empty()) return why;
  std::string manifest;
  for (const std::string& rel : files) {
    // Left from an earlier signing; skipping them lets a package be signed again in place.
    if (IsOwnFile(rel)) continue;
    const std::string hash = Sha256OfFile(folder + "/" + rel);
    if (hash.empty()) return "cannot read " + rel;
    // Two spaces, the layout ParseManifest expects: the path starts at character 66.
    manifest += hash + "  " + rel + "\n";
  }
  // Only the manifest is signed; the files are covered through their hashes in it. The signature
  // holds for exactly these bytes, so the file written below must not differ from them.
  const std::string sig = SignText(manifest, privatePem);
  if (sig.empty()) return "signing failed";
  if (!WriteFileAtomic(folder + "/" + kPackageManifest, manifest) ||
      !WriteFileAtomic(folder + "/" + kPackageSignature, sig + "\n")) {
    return "cannot write the manifest or the signature";
  }
  return {};
}

std::string TrustedKeysFolder() {
  std::string folder(
      TrimBlanks(GetHostSetting("Upgrade", "Trusted Keys", "/etc/ovin/upgrade-keys")));
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

namespace {

// Owned by root or by this process's user, and writable by its owner only.
bool IsOwnerOnly(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// True when any one key in the trusted folder matches. The folder and each key file must pass
// IsOwnerOnly, since whoever can write there decides what is trusted.
bool VerifyTrustedSignature(std::string_view data, std::string_view signature) {
  if (signature.size() != kSignatureBytes) return false;
  const std::string keys = TrustedKeysFolder();
  struct stat folder {};
  if (::stat(keys.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || !IsOwnerOnly(folder))
    return false;
  DIR* dir = ::opendir(keys.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // The name must have something before the ending: ".pem" alone is no key file.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = keys + "/" + name;
    struct stat st {};
    // An unsuitable key file is passed over rather than ending the search, so it does not block
    // the keys after it. Links are among those passed over.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IsOwnerOnly(st)) continue;
    const std::optional<std::string> pem = ReadWholeFile(path);
    if (!pem) continue;
    Pkey key = ReadPublicKey(*pem);
    if (key && Ed25519Verify(key.get(), data, signature)) return true;
  }
  return false;
}

// Made for signatures kept apart from a package. The base64 tool breaks lines at 76 characters by
// default, so the 88 of a signature span two lines, which Base64Decode alone would refuse.
bool VerifySignatureText(std::string_view data, std::string_view signatureBase64) {
  // base64 as the base64 tool writes it: its line breaks are no part of it.
  std::string text;
  for (char c : signatureBase64)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') text.push_back(c);
  std::string sig;
  return Base64Decode(text, &sig) && VerifyTrustedSignature(data, sig);
}

std::string VerifyPackage(const std::string& folder) {
  const std::optional<std::string> manifest = ReadPlain(folder + "/" + kPackageManifest);
  if (!manifest) return std::string("no ") + kPackageManifest;
  const std::optional<std::string> sigText = ReadPlain(folder + "/" + kPackageSignature);
  if (!sigText) return std::string("no ") + kPackageSignature;
  std::string sig;
  // A wrong length is caught here to give a clearer reason than a failed verification would.
  if (!Base64Decode(*sigText, &sig) || sig.size() != kSignatureBytes) {
    return std::string(kPackageSignature) + " is not a signature";
  }

  // The signature first: nothing of an unsigned manifest is believed.
  const bool trusted = VerifyTrustedSignature(*manifest, sig);
  if (!trusted) return "not signed by a trusted key";

  std::map<std::string, std::string> listed;
  if (std::string why = ParseManifest(*manifest, &listed); !why.empty()) return why;
  std::vector<std::string> files;
  if (std::string why = ListFiles(folder, "", 0, &files, nullptr); !why.empty()) return why;
  // Files and manifest are compared both ways: an extra file is refused as well as a missing one,
  // so nothing unsigned can ride along.
  std::set<std::string> present;
  for (const std::string& rel : files) {
    if (IsOwnFile(rel)) continue;
    present.insert(rel);
    if (listed.count(rel) == 0) return "file not listed: " + rel;
  }
  for (const auto& [rel, hash] : listed) {
    if (present.count(rel) == 0) return "file missing: " + rel;
    // A file that cannot be read hashes to "", which equals no listed hash, so it is reported as
    // changed.
    if (Sha256OfFile(folder + "/" + rel) != hash) return "file changed: " + rel;
  }
  return {};
}

// The source may change while it is read, so it is copied first and only the copy is verified.
// *checked is set on success alone; the caller then owns that folder and passes it to
// RemovePackageCopy. leaveOut holds paths relative to source, matched exactly; leaving out a file
// the manifest lists makes the check fail with "file missing".
std::string StageCheckedPackage(const std::string& source, std::string* checked,
                                const std::vector<std::string>& leaveOut) {
  const std::string base = SiteRoot() + "/run/upgrade";
  if (!MakeDirectories(base, 0700) || IsSymbolicLink(base)) return "cannot make " + base;
  ::chmod(base.c_str(), 0700);
  std::string templ = base + "/package-XXXXXX";
  // mkdtemp replaces the six X in place and creates the folder with mode 0700, so each staging
  // gets its own.
  if (::mkdtemp(templ.data()) == nullptr) return "cannot make a folder below " + base;
  const std::string copy = templ;

  std::vector<std::string> files, folders;
  // A failure is not returned at once: why stops the loops below, and the half-made copy is
  // removed at the end.
  std::string why = ListFiles(source, "", 0, &files, &folders);
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const std::string& f) {
                               return std::find(leaveOut.begin(), leaveOut.end(), f) !=
                                      leaveOut.end();
                             }),
              files.end());
  for (size_t i = 0; why.empty() && i < folders.size(); ++i) {
    if (::mkdir((copy + "/" + folders[i]).c_str(), 0700) != 0) why = "cannot copy " + folders[i];
  }
  for (size_t i = 0; why.empty() && i < files.size(); ++i) {
    struct stat st {};
    const std::string from = source + "/" + files[i];
    // Keeps the owner's bits, drops those of group and others, and always lets the owner read:
    // 0755 becomes 0700, 0644 becomes 0600 and 0444 stays 0400.
    const unsigned mode = ::lstat(from.c_str(), &st) == 0 ? (st.st_mode & 0700) | 0400 : 0600;
    if (!CopyPlain(from, copy + "/" + files[i], mode)) why = "cannot copy " + files[i];
  }
  if (why.empty()) why = VerifyPackage(copy);
  if (!why.empty()) {
    RemoveCopyTree(copy);
    return why;
  }
  *checked = copy;
  return {};
}

void RemovePackageCopy(const std::string& copy) {
  // Only a folder this module made.
  const std::string base = SiteRoot() + "/run/upgrade/package-";
  // The prefix alone is not enough: ".../package-x/../../y" begins with it and still leads
  // elsewhere, so any "/.." is refused too.
  if (copy.rfind(base, 0) != 0 || copy.find("/..") != std::string::npos) return;
  RemoveCopyTree(copy);
}

}  // namespace plat
