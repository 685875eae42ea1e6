/*
 * Builds a one-page sheet for the network capture settings. The page's constructor loads the
 * fields from [Lan Monitoring], OnChange refreshes the description when another adapter is picked,
 * and Collect turns the fields into edits. The adapter's list position doubles as its number in
 * the "Adapter %d" keys, so the list order must not change.
 */
#include "configurator/adapterdlg.h"

#include "configurator/ovin_config.h"
#include "configurator/sitedlgs.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kLan[] = "Lan Monitoring";

std::string AdapterKey(int n, const char* what) { return plat::Format("Adapter %d %s", n, what); }

class AdapterPage : public Page {
 public:
  explicit AdapterPage(std::string title) : Page(std::move(title)) {
    const std::string& ini = IniFile();
    Add(kAdapterLocal, FieldKind::kCheck, "Use Local Nework Capture Program").checked =
        GetPrivateProfileInt(kLan, "Local Capture", 1, ini) != 0;
    Add(kAdapterDesc, FieldKind::kText, "Adapter Description");
    Field& list = Add(kAdapterName, FieldKind::kList, "Adapter Name");
    list.items.push_back("None Selected");
    const int n = GetPrivateProfileInt(kLan, "Installed Adapters", 0, ini);
    // "None Selected" takes position 0, so adapter 1 lands at position 1. The cap of 256 bounds
    // the list whatever count is stored.
    for (int a = 1; a <= n && a <= 256; ++a)
      list.items.push_back(FromLatin1(plat::Truncate(GetPrivateProfileString(kLan, AdapterKey(a, "Name"), "", ini), 255)));
    const int stored = GetPrivateProfileInt(kLan, "Selected Adapter", 0, ini);
    // With three adapters the list has four items, so a stored 4 becomes -1, which Collect reads
    // as no choice made.
    list.selection = stored >= 0 && stored < static_cast<int>(list.items.size()) ? stored : -1;
    if (list.selection >= 0)
      M(kAdapterDesc).text =
          FromLatin1(plat::Truncate(GetPrivateProfileString(kLan, AdapterKey(stored, "Desc"), "", ini), 255));
    Add(kAdapterFilter, FieldKind::kText, "Filter String").text =
        FromLatin1(plat::Truncate(GetPrivateProfileString(kLan, "Filter String", "", ini), 255));
  }

  void Collect(Commit& out) const override {
    const std::string& ini = IniFile();
    // The filter is stored as typed; the capture program gets it as one argument.
    const std::optional<std::string> filter = ToLatin1(F(kAdapterFilter).text, 255);
    // Checked before the first Add, so a refused filter leaves no edits from this page.
    if (!filter)
      return out.Refuse({"The filter string is longer than 255 characters or holds characters the settings "
                         "cannot store.",
                         "Error", Icon::kError});
    out.Add(ini, kLan, "Local Capture", F(kAdapterLocal).checked ? "1" : "0");
    const int sel = F(kAdapterName).selection;
    if (sel >= 0) {  // no selection keeps the stored adapter
      out.Add(ini, kLan, "Selected Adapter", plat::Format("%d", sel));
      // Read from the file again, because the list text was cut to 255 characters and converted
      // for display.
      out.Add(ini, kLan, "Active Adapter Name", GetPrivateProfileString(kLan, AdapterKey(sel, "Name"), "", ini));
    }
    out.Add(ini, kLan, "Filter String", *filter);
  }

 protected:
  void OnChange(int id) override {
    if (id != kAdapterName) return;
    const int sel = F(kAdapterName).selection;
    M(kAdapterDesc).text = FromLatin1(plat::Truncate(
        GetPrivateProfileString(kLan, AdapterKey(sel, "Desc"), "(No description available)", IniFile()), 255));
  }
};

}  // namespace

std::unique_ptr<Sheet> AdapterProc() {
  return OnePageSheet("TCPIP Capture Adapter Setup", {IniFile()},
                      [](const std::string& t) { return std::make_unique<AdapterPage>(t); });
}

}  // namespace cfg
