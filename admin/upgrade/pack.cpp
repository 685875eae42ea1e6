// UpgradePack: signs an upgrade package for Upgrade.
//   UpgradePack FOLDER PRIVATE-KEY.pem     writes FOLDER/UPGRADE.SHA256 and
//                                          FOLDER/UPGRADE.SIG
//   UpgradePack --new-key PRIVATE.pem PUBLIC.pem
//                                          makes a key pair; PUBLIC.pem goes
//                                          into the units' [Upgrade]
//                                          "Trusted Keys" folder
#include <cstdio>
#include <optional>
#include <string>

#include "common/progusage.h"
#include "platform/fileio.h"
#include "platform/upgradepkg.h"

namespace {
// The installer's log in the package folder (its default name).
constexpr char kInstallerLog[] = "UPGRADE_LOG.TXT";
}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--new-key") {
    std::string priv, pub;
    if (!plat::GenerateSigningKey(&priv, &pub) ||
        !plat::WriteFileAtomic(argv[2], priv, std::string(), 0600) ||
        !plat::WriteFileAtomic(argv[3], pub, std::string(), 0644)) {
      std::fprintf(stderr, "UpgradePack: cannot make the key pair\n");
      return 1;
    }
    return 0;
  }
  if (argc != 3) {
    // --help asks for the usage; anything else is a mistake.
    const bool help = argc == 2 && IsHelpWord(argv[1]);
    std::fprintf(help ? stdout : stderr,
                 "Usage: UpgradePack FOLDER PRIVATE-KEY.pem\n"
                 "       UpgradePack --new-key PRIVATE.pem PUBLIC.pem\n");
    return help ? 0 : 2;
  }
  const std::optional<std::string> key = plat::ReadWholeFile(argv[2]);
  if (!key) {
    std::fprintf(stderr, "UpgradePack: cannot read %s\n", argv[2]);
    return 1;
  }
  // Upgrade writes its log beside the package and leaves it out of the
  // check, so a package signed with a log of an earlier run in it would be
  // refused on every unit ("file missing").
  const std::string log = std::string(argv[1]) + "/" + kInstallerLog;
  if (plat::FileExists(log)) {
    std::fprintf(stderr,
                 "UpgradePack: %s is the log of an earlier Upgrade run, which Upgrade leaves out "
                 "of its check; remove it and sign again\n",
                 log.c_str());
    return 1;
  }
  const std::string why = plat::SignPackage(argv[1], *key);
  if (!why.empty()) {
    std::fprintf(stderr, "UpgradePack: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
