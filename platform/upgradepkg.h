// Signed upgrade packages.
//
// An upgrade package is a folder. Before anything of it runs it must carry
//   "UPGRADE.SHA256"  one line per file of the folder and its subfolders (all
//                     but these two files), in the form sha256sum writes:
//                     64 lower-case hex digits, two blanks (or a blank and
//                     '*'), the path relative to the folder with '/' between
//                     its parts; no more files and no fewer;
//   "UPGRADE.SIG"     the Ed25519 signature of the bytes of UPGRADE.SHA256,
//                     in base64 (one line),
// made by one of the keys in the folder host.ini [Upgrade] "Trusted Keys"
// (default /etc/ovin/upgrade-keys): public keys as PEM files ("*.pem"). A
// package holding a link, a device, a FIFO or a socket is refused, as is a
// manifest path that is absolute, holds "..", an empty part or a line end.
//
// A package is never checked where it lies (removable media can change under
// the check): StageCheckedPackage copies it into a fresh folder of mode 0700
// below $OVIN_ROOT/run/upgrade/, checks the copy and hands back its path; the
// caller runs the copy and removes it with RemovePackageCopy afterwards.
//
// SignPackage writes both files for a folder with a private key (the
// packaging tool UpgradePack and the tests use it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

constexpr const char kPackageManifest[] = "UPGRADE.SHA256";
constexpr const char kPackageSignature[] = "UPGRADE.SIG";

// SHA-256 of data as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);
std::string Base64Encode(std::string_view data);
// false for text that is not base64 (blanks and line ends around it are taken).
bool Base64Decode(std::string_view text, std::string* out);

// A new Ed25519 key pair as PEM texts (PKCS#8 private key, SubjectPublicKeyInfo).
bool GenerateSigningKey(std::string* privatePem, std::string* publicPem);
// The public key of a private one, as PEM.
bool PublicKeyOf(const std::string& privatePem, std::string* publicPem);

// The base64 Ed25519 signature of a text; "" when the key is no Ed25519 key.
std::string SignText(std::string_view text, const std::string& privatePem);

// Writes UPGRADE.SHA256 and UPGRADE.SIG for the folder; "" when done, else
// why not.
std::string SignPackage(const std::string& folder, const std::string& privatePem);

std::string TrustedKeysFolder();

// Whether `signature` (64 bytes) is the Ed25519 signature of data by one of
// the trusted keys. The folder, and each key file in it, counts only when it
// is owned by root or by this process's user and writable by its owner only.
// Also the check of single signed files: the program updates "N.XEX" and the
// one-time programs, signed in "<file>.SIG" (base64, line breaks allowed:
// VerifySignatureText).
bool VerifyTrustedSignature(std::string_view data, std::string_view signature);
bool VerifySignatureText(std::string_view data, std::string_view signatureBase64);

// Checks a package in place; "" when it is whole and signed by a trusted
// key, else the reason ("file changed: bin/x").
std::string VerifyPackage(const std::string& folder);

// Copies the package at `source` into a new private folder and checks the
// copy. "" and *checked = the copy's path when good; else the reason, and no
// copy is left. Files named in leaveOut (names in the package's own folder,
// such as the installer's log, which it writes beside the package) are
// neither copied nor counted.
std::string StageCheckedPackage(const std::string& source, std::string* checked,
                                const std::vector<std::string>& leaveOut = {});
void RemovePackageCopy(const std::string& copy);

}  // namespace plat
