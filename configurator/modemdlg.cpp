/*
 * Builds a one-page dialog from the [Modem] section of the edited file and turns its fields back
 * into edits. The page reads the stored values when it is constructed; Collect checks the two
 * numbers and then queues the keys, or refuses with a message. ModemProc hands the finished sheet
 * to its caller.
 */
#include "configurator/modemdlg.h"

#include "configurator/ovin_config.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kModem[] = "Modem";
constexpr int kCarrierMax = 360;

// A digits field read as a signed number; an empty or unreadable one is 0,
// which every check here refuses.
int Signed(const std::string& text) { return ParseNumber(text, true).value_or(0); }

class ModemPage : public Page {
 public:
  ModemPage() : Page("Modem Setup") {
    const std::string& ini = IniFile();
    Add(kModemText, FieldKind::kLabel,
        "The modem must be enabled to support auto answer and auto dial out connections using a telephone line.");
    Add(kModemEnable, FieldKind::kCheck, "Enabled Modem Operation").checked =
        GetPrivateProfileInt(kModem, "Enable", 0, ini) != 0;
    Add(kModemCarrierTo, FieldKind::kNumber, "No Answer Timeout (Seconds)").text =
        plat::Format("%d", GetPrivateProfileInt(kModem, "Carrier TO", 60, ini));
    Add(kModemRing, FieldKind::kNumber, "Answer On Ring").text =
        plat::Format("%d", GetPrivateProfileInt(kModem, "Ring", 1, ini));
    Field& debug = Add(kModemTapiDebug, FieldKind::kCheck, "Enable TAPI Debug Messages");
    debug.checked = GetPrivateProfileInt(kModem, "TAPI Debug", 0, ini) != 0;
    // The field is created even when hidden, so its id exists whatever the menu switch says.
    debug.visible = AdvancedMenuSet();
  }

  // Both checks come before the first Add, so a refused page queues no edits of its own.
  void Collect(Commit& out) const override {
    const std::string& ini = IniFile();
    const int rings = Signed(F(kModemRing).text);
    // An empty field arrives here as 0 and is refused like a typed 0; rings have no upper limit
    // here.
    if (rings < 1) return out.Refuse({"Minimum number for rings is 1.", "Error", Icon::kError});
    const int timeout = Signed(F(kModemCarrierTo).text);
    // 1 and 360 pass, 0 and 361 are refused.
    if (timeout < 1 || timeout > kCarrierMax)
      return out.Refuse({"No Answer Timeout Value Out of Range", "Error", Icon::kError});
    // The switch is read again: the debug box is the advanced menu's only.
    if (AdvancedMenuSet()) out.Add(ini, kModem, "TAPI Debug", F(kModemTapiDebug).checked ? "1" : "0");
    // The parsed number is written, not the text as typed.
    out.Add(ini, kModem, "Ring", plat::Format("%d", rings));
    out.Add(ini, kModem, "Carrier TO", plat::Format("%d", timeout));
    out.Add(ini, kModem, "Enable", F(kModemEnable).checked ? "1" : "0");
  }
};

class ModemSheet : public Sheet {
 public:
  ModemSheet() : Sheet("Modem Setup") {
    AddPageTitle(Caption());
    PageAt(0);
  }
  // The dialog depends on the edited file alone.
  std::vector<std::string> Files() const override { return {IniFile()}; }

 protected:
  std::unique_ptr<Page> MakePage(size_t) override { return std::make_unique<ModemPage>(); }
};

}  // namespace

std::unique_ptr<Sheet> ModemProc() { return std::make_unique<ModemSheet>(); }

}  // namespace cfg
