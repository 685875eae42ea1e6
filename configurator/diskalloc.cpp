/*
 * Shows the retention and storage settings of [OvinFile] as a one-page form and turns the edited
 * form into a list of edits. The page constructor fills the fields from the file, Collect checks
 * them and either refuses or adds the edits, and the sheet's ConfirmCommit may then raise one
 * value inside those edits. The advanced flag goes from the sheet to the page and decides which
 * fields exist, so loading and collecting have to test it alike. The drive list stands apart: it
 * reads the disks of this machine and changes nothing.
 */
#include "configurator/diskalloc.h"

#include <cctype>

#include "common/mainini.h"
#include "common/storagerule.h"
#include "configurator/ovin_config.h"
#include "platform/diskspace.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kOvinFile[] = "OvinFile";
// Used in both directions: stored texts are cut to this length on loading, and Collect passes the
// same limit to the conversion back.
constexpr size_t kTextChars = 79;

Message Error(const char* text) { return {text, "Error", Icon::kError}; }

// The cut comes before the conversion, so the limit counts characters as the file stores them.
std::string Stored(const char* key, const char* def) {
  return FromLatin1(plat::Truncate(GetPrivateProfileString(kOvinFile, key, def, IniFile()), kTextChars));
}
// Going through an int gives the field a plain decimal number to start with, whatever text the
// file holds.
std::string StoredInt(const char* key, int def) {
  return plat::Format("%d", GetPrivateProfileInt(kOvinFile, key, def, IniFile()));
}

// "C:\BankOVIN_NT\": a drive letter, a colon and the root.
bool DriveAbsolute(std::string_view path) {
  // The size test comes first so that the three indexes exist. The cast is needed because isalpha
  // is undefined for negative values, which a plain char above 127 can be. "C:\" passes; "C:IMG"
  // and "\IMG\" do not.
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         path[2] == '\\';
}

class DiskPage : public Page {
 public:
  DiskPage(std::string title, bool advanced) : Page(std::move(title)), advanced_(advanced) {
    Add(kDiskText, FieldKind::kLabel,
        "This screen allocates Disk space between Transaction Images and Surveillance Images. Images will be "
        "saved for the specified number of days with the remaining disk space used for Transaction images. ");
    Add(kDiskReserve, FieldKind::kNumber,
        advanced ? "Disk space to reserve at the begining of each day for transaction images. (in Mbytes)"
                 : "Disk space to reserve at the begining of each day for transaction images. (In Mbytes)")
        .text = StoredInt("DaysUsage", 1000);
    Add(kDiskLobbyDays, FieldKind::kNumber, "Number of days to save surveillance images").text =
        StoredInt("LobbyDays", 7);
    Add(kDiskEventDays, FieldKind::kNumber, "Number of days to save event images").text = StoredInt("EventDays", 7);
    Add(kDiskMinTeller, FieldKind::kNumber, "Minimum number of transactions days.").text =
        StoredInt("Min Teller Days", 14);
    Add(kDiskMaxTeller, FieldKind::kNumber, "Maximum number of transaction days (999 is forever)").text =
        StoredInt("Max Teller Days", 365);
    // These controls exist on the advanced form alone, which is why Collect asks for advanced_
    // before it reads them.
    if (advanced) {
      Add(kDiskFolder, FieldKind::kText, "Directory to store image files").text = Stored("File Folder", "\\IMG\\");
      Add(kDiskExt, FieldKind::kText, "File extension to use for images").text = Stored("FileExt", ".PCX");
      Add(kDiskDrives, FieldKind::kNumber, "Number of Drives").text = StoredInt("Drives", 1);
      Add(kDiskCurrentDir, FieldKind::kText, "Default Directory").text =
          Stored("Current Directory", "C:\\BankOVIN_NT\\");
      Add(kDiskDebug, FieldKind::kCheck, "File Debug Msgs").checked =
          GetPrivateProfileInt(kOvinFile, "Debug", 0, IniFile()) != 0;
      Add(kDiskExtCleanup, FieldKind::kCheck, "Ext Disk Cleanup Process").checked =
          GetPrivateProfileInt(kOvinFile, "External Trash Removal", 1, IniFile()) != 0;
    }
    // The drives shown are this machine's: not offered for a remote copy.
    Add(kDiskDriveInfo, FieldKind::kButton, "Drive Info").visible = AtLocalSite();
  }

  // Works in two passes: the first converts and checks into locals, the second adds the edits. A
  // refusal therefore leaves none of this page's edits behind.
  void Collect(Commit& out) const override {
    const std::string& ini = IniFile();
    // Every check first: the image store refuses at start what does not
    // pass, and a day count that is no number would delete pictures.
    std::optional<std::string> folder, ext, current;
    // Filled, and later dereferenced, under advanced_ only.
    std::optional<int> drives;
    if (advanced_) {
      drives = ParseNumber(F(kDiskDrives).text, true);
      if (!drives || !DriveCountValid(*drives)) return out.Refuse(Error("Number of Drives Not Valid"));
      folder = ToLatin1(F(kDiskFolder).text, kTextChars);
      // The test for empty must precede front() and back(), which are undefined on an empty
      // string. A lone "\" passes, being both the first and the last character.
      if (!folder || folder->empty() || folder->front() != '\\' || folder->back() != '\\')
        return out.Refuse(Error("Image Directory Not Valid"));
      ext = ToLatin1(F(kDiskExt).text, kTextChars);
      if (!ext || !FileExtFits(*ext)) return out.Refuse(Error("File Extension Not Valid"));
      // Folder and extension are tested together once each has passed alone; a bad combination is
      // reported as a folder error.
      if (!PictureNamesFit(*folder, *ext)) return out.Refuse(Error("Image Directory Not Valid"));
      current = ToLatin1(F(kDiskCurrentDir).text, kTextChars);
      if (!current || !DriveAbsolute(*current)) return out.Refuse(Error("Default Directory Not Valid"));
    }
    int days[4];
    // The order fixes the meaning of days[0] to days[3] in the edits below: lobby, minimum teller,
    // maximum teller, event. Change both places together.
    const int dayFields[4] = {kDiskLobbyDays, kDiskMinTeller, kDiskMaxTeller, kDiskEventDays};
    for (int i = 0; i < 4; ++i) {
      const std::optional<int> n = ParseNumber(F(dayFields[i]).text, true);
      // Zero is accepted; a negative number or a text that is no number is not.
      if (!n || *n < 0) return out.Refuse(Error("Number of Days Not Valid"));
      days[i] = *n;
    }
    if (advanced_) {
      out.Add(ini, kOvinFile, "Drives", plat::Format("%d", *drives));
      out.Add(ini, kOvinFile, "File Folder", *folder);
      out.Add(ini, kOvinFile, "FileExt", *ext);
      out.Add(ini, kOvinFile, "Current Directory", *current);
      out.Add(ini, kOvinFile, "Debug", F(kDiskDebug).checked ? "1" : "0");
      out.Add(ini, kOvinFile, "External Trash Removal", F(kDiskExtCleanup).checked ? "1" : "0");
    }
    out.Add(ini, kOvinFile, "LobbyDays", plat::Format("%d", days[0]));
    // A reserve that is no number counts 0; the recommendation may raise it.
    out.Add(ini, kOvinFile, "DaysUsage", plat::Format("%d", ParseNumber(F(kDiskReserve).text, true).value_or(0)));
    out.Add(ini, kOvinFile, "Min Teller Days", plat::Format("%d", days[1]));
    // 999 stands for no limit, so larger entries are stored as 999: 1500 becomes 999.
    out.Add(ini, kOvinFile, "Max Teller Days", plat::Format("%d", days[2] > 999 ? 999 : days[2]));
    out.Add(ini, kOvinFile, "EventDays", plat::Format("%d", days[3]));
  }

 protected:
  void OnChange(int id) override {
    // The visibility test repeats the local-site rule, so a press that arrives while the button is
    // hidden shows nothing.
    if (id != kDiskDriveInfo || !F(kDiskDriveInfo).visible) return;
    for (const Message& m : DriveInfoMessages()) CurrentPrompter().Show(m);
  }

 private:
  bool advanced_;
};

class DiskSheet : public Sheet {
 public:
  explicit DiskSheet(bool advanced) : Sheet("Disk Allocation"), advanced_(advanced) {
    AddPageTitle(Caption());
    PageAt(0);
  }
  std::vector<std::string> Files() const override { return {IniFile()}; }

 protected:
  std::unique_ptr<Page> MakePage(size_t) override { return std::make_unique<DiskPage>(Caption(), advanced_); }

  // The reserve the disk check of this machine needs, from its own settings
  // file whatever file is edited; asked once every value has passed.
  bool ConfirmCommit(Commit& c, Prompter& prompter) override {
    // These three settings are read from kIni and not from IniFile(), because they describe the
    // disks of the machine the program runs on. The third argument of each call is the value used
    // when the key is missing.
    const int64_t minimum =
        RecommendedDaysUsage(GetPrivateProfileInt(kOvinFile, "Minimum Avail Drive Space", kMinDriveSpaceFloor, kIni),
                             GetPrivateProfileInt(kOvinFile, "Image Drive Size", 0, kIni),
                             GetPrivateProfileInt(kOvinFile, "Minimum Avail Pct Drive Space", 1, kIni));
    // Changes the collected edit in place, so the raised reserve is written by the same commit.
    // Section and key must match what Collect added, or the question is not asked.
    for (Edit& e : c.edits) {
      if (e.section != kOvinFile || e.key != "DaysUsage") continue;
      const int reserve = ParseNumber(e.value, true).value_or(0);
      // With a minimum of 500 and a reserve of 200 the question appears: yes turns the edit into
      // 500, no keeps 200. A minimum of 0 or less asks nothing.
      if (minimum > 0 && reserve < minimum &&
          prompter.Confirm({plat::Format("A minimum of %ld Mbyte is recommended for Days Usage. OK to change value?",
                                         static_cast<long>(minimum)),
                            "Verify Value", Icon::kNone}))
        e.value = plat::Format("%ld", static_cast<long>(minimum));
    }
    // The answer decides the value only; the commit goes on either way.
    return true;
  }

 private:
  bool advanced_;
};

}  // namespace

std::vector<Message> DriveInfoMessages() {
  std::vector<Message> out;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string rootPath = std::string(1, letter) + ":\\";
    const std::string host = plat::ToHostPath(rootPath);
    // A symbolic link counts even if it leads to no directory, so a drive whose target is gone can
    // still be reported as unreadable below.
    if (host.empty() || !(plat::IsDirectory(host) || plat::IsSymbolicLink(host))) continue;
    plat::DiskSpace space;
    // One unreadable drive adds an error box, and the loop goes on with the next letter.
    if (!plat::DriveSpace(host, &space)) {
      out.push_back({plat::Format("Error In Reading Drive %s Information", rootPath.c_str()), "Error", Icon::kError});
      continue;
    }
    // The conversion to double comes before the multiplication, so large unit counts cannot
    // overflow an integer. 250,000 units of 4096 bytes give 1,024,000,000 bytes, shown as 1024
    // Mbytes.
    const double unit = static_cast<double>(space.unitBytes);
    out.push_back({plat::Format("Drive %s\nTotal Size %1.0f Mbytes\nFree Space %1.0f Mbytes", rootPath.c_str(),
                                unit * static_cast<double>(space.totalUnits) / 1000000.0,
                                unit * static_cast<double>(space.availableUnits) / 1000000.0),
                   "Drive Information", Icon::kInformation});
  }
  return out;
}

std::unique_ptr<Sheet> DiskAllocProc(bool advanced) { return std::make_unique<DiskSheet>(advanced); }

}  // namespace cfg
