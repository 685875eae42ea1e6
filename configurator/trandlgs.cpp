/*
 * Builds three one-page settings dialogs: the receipt lines overlaid on images, the per-unit ATM
 * settings, and the transaction protocol with its image count. Each page fills its fields from an
 * INI file in its constructor, and Collect turns the fields back into a list of edits for OK. The
 * two pages that step through numbered records keep the shown record's number, and one helper
 * builds that record's edits both for Collect and for the buttons that write at once through
 * WriteNow. Stepping reloads from the file, so entries not yet written are lost.
 */
#include "configurator/trandlgs.h"

#include <algorithm>

#include "common/bankprotocols.h"
#include "configurator/ovin_config.h"
#include "configurator/sitedlgs.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kTranDataName[] = "TRANDATA.INI";
constexpr int kReceiptLines = 12;
constexpr int kAtmUnits = 4;
// The image line of a receipt line, by its button: "Y" 3, 17 or 31.
constexpr int kImageLineY[3] = {3, 17, 31};
// Runs parallel to kImageLineY: the button at index i stands for the Y value at index i, so both
// arrays must keep the same order.
constexpr int kOnLineButtons[3] = {kAtmPrintOnLine1, kAtmPrintOnLine2, kAtmPrintOnLine3};

Message Refusal(std::string text) { return {std::move(text), "Error", Icon::kError}; }

// Digits only, as the digit fields take them (at least one, at most nine).
bool Digits(const std::string& text) {
  // The test for empty text is needed because std::all_of is true for an empty range.
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --- ATM Transaction Data ---

class AtmPrintPage : public Page {
 public:
  // The file name is fixed when the page is built, and it must be set before the body runs, since
  // Int reads from file_.
  explicit AtmPrintPage(std::string title) : Page(std::move(title)), file_(TranDataFile()) {
    Add(1, FieldKind::kLabel,
        "This screen is used to program which lines printed on an ATM receipt will appear at the bottom of the "
        "image. A maximum of three lines is provided.");
    Add(kAtmPrintEnabled, FieldKind::kCheck, "Show receipt data with image").checked =
        Int("General", "Enabled", 0) != 0;
    // Stored inverted: "0" means the box is checked. A missing key reads as 1 and leaves it
    // unchecked; Collect inverts it again on writing.
    Add(kAtmPrintTextBlock, FieldKind::kCheck, "Overlay Printed Receipt Text On Image").checked =
        Int("General", "Text Block", 1) == 0;
    ColorList(kAtmPrintTextColor, "Text Color", Int("General", "Text Color", 1));
    ColorList(kAtmPrintBackColor, "Background Color", Int("General", "Background Color", 0));
    Add(kAtmPrintLine, FieldKind::kOutput, "ATM Printed Receipt Line Number").column = 1;
    Add(kAtmPrintLineUp, FieldKind::kButton, "+").column = 1;
    Field& down = Add(kAtmPrintLineDown, FieldKind::kButton, "-");
    down.column = 1;
    down.sameRow = true;
    Add(kAtmPrintDisplay, FieldKind::kCheck, "Display Line").column = 1;
    Add(220, FieldKind::kLabel, "Display On Line").column = 1;
    for (int i = 0; i < 3; ++i)
      Add(kOnLineButtons[i], FieldKind::kRadio, plat::Format("Line %d", i + 1), 1).column = 1;
    Add(kAtmPrintUpdate, FieldKind::kButton, "Update").column = 1;
    // Comes last because it fills the line fields added above.
    ShowATMLineStatus(1);
  }

  // Only the receipt line on screen is collected. Other lines reach the file only if Update was
  // pressed while they were shown.
  void Collect(Commit& out) const override {
    UpdateATMLineStatus(line_, out);
    out.Add(file_, "General", "Text Block", F(kAtmPrintTextBlock).checked ? "0" : "1");
    out.Add(file_, "General", "Enabled", F(kAtmPrintEnabled).checked ? "1" : "0");
    // No colour chosen (a stored index outside the list) keeps the stored one.
    if (F(kAtmPrintTextColor).selection >= 0)
      out.Add(file_, "General", "Text Color", plat::Format("%d", F(kAtmPrintTextColor).selection));
    if (F(kAtmPrintBackColor).selection >= 0)
      out.Add(file_, "General", "Background Color", plat::Format("%d", F(kAtmPrintBackColor).selection));
  }

 protected:
  void OnChange(int id) override {
    switch (id) {
      case kAtmPrintLineUp: ShowATMLineStatus(std::min(line_ + 1, kReceiptLines)); break;
      case kAtmPrintLineDown: ShowATMLineStatus(std::max(line_ - 1, 1)); break;
      case kAtmPrintUpdate: {
        // A Commit of its own holds just the shown line, so the General settings wait for OK. The
        // page is not reloaded afterwards.
        Commit c;
        UpdateATMLineStatus(line_, c);
        WriteNow(c, CurrentPrompter());
        break;
      }
      default: break;
    }
  }

 private:
  int Int(const std::string& section, const char* key, int def) const {
    return GetPrivateProfileInt(section, key, def, file_);
  }
  static std::string LineSection(int n) { return plat::Format("Line %d", n); }

  void ColorList(int id, const char* label, int stored) {
    Field& f = Add(id, FieldKind::kList, label);
    f.items.assign(ColorText.begin(), ColorText.end());
    // An index outside the list becomes -1, meaning no choice. Collect skips negative selections,
    // so a stored 7 survives OK unless a listed colour is picked.
    f.selection = stored >= 0 && stored < static_cast<int>(ColorText.size()) ? stored : -1;
  }

  // Shows receipt line n as stored; what was not written is dropped.
  void ShowATMLineStatus(int n) {
    // Update and Collect later address their edits by line_, so it must change together with the
    // fields shown.
    line_ = n;
    M(kAtmPrintLine).text = plat::Format("%d", n);
    M(kAtmPrintDisplay).checked = Int(LineSection(n), "Display", 0) != 0;
    const int y = Int(LineSection(n), "Y", 0);
    // A stored 17 checks the second button. A missing Y reads as 0 and, like an unlisted 5, checks
    // none.
    for (int i = 0; i < 3; ++i) M(kOnLineButtons[i]).checked = y == kImageLineY[i];
  }

  // The edits of receipt line n: "Display", then "Y" and "X" of the chosen
  // image line; with none chosen "Display" only, "Y" and "X" left alone.
  void UpdateATMLineStatus(int n, Commit& out) const {
    const std::string section = LineSection(n);
    out.Add(file_, section, "Display", F(kAtmPrintDisplay).checked ? "1" : "0");
    for (int i = 0; i < 3; ++i) {
      // The three Y values differ, so loading a line checks at most one button. With the second
      // one checked the edits are Y "17" and X "3"; X is the same for each image line.
      if (!F(kOnLineButtons[i]).checked) continue;
      out.Add(file_, section, "Y", plat::Format("%d", kImageLineY[i]));
      out.Add(file_, section, "X", "3");
    }
  }

  std::string file_;
  int line_ = 1;
};

// --- TCPIP ATM Setup ---

std::string UnitKey(int u, const char* what) { return plat::Format("Unit %d %s", u, what); }

// Up to four units share one set of fields, and unit_ says whose settings they hold. Besides
// Update and OK, choosing a source button also writes.
class AtmUnitPage : public Page {
 public:
  explicit AtmUnitPage(std::string title) : Page(std::move(title)) {
    Add(216, FieldKind::kLabel, "Transaction Number Source");
    Add(kAtmUnitCameraField, FieldKind::kRadio, "Camera Field", 1);
    Add(kAtmUnitPrintField, FieldKind::kRadio, "Print Field", 1);
    Add(kAtmUnitNumber, FieldKind::kOutput, "ATM Configuration Style");
    Add(kAtmUnitNext, FieldKind::kButton, "Next");
    Add(kAtmUnitPrevious, FieldKind::kButton, "Previous").sameRow = true;
    Add(kAtmUnitTeller, FieldKind::kText, "Teller Number").column = 1;
    Add(kAtmUnitBranch, FieldKind::kText, "Branch Number").column = 1;
    Add(kAtmUnitLine, FieldKind::kNumber, "Line Number for Transaction").column = 1;
    Add(kAtmUnitPos, FieldKind::kNumber, "Character Position for Transaction").column = 1;
    Add(kAtmUnitUpdate, FieldKind::kButton, "Update").column = 1;
    ShowAtmProc(1);
  }

  // OK applies the same checks as Update and writes only the shown unit.
  void Collect(Commit& out) const override { UpdateAtmProc(out); }

 protected:
  void OnChange(int id) override {
    switch (id) {
      case kAtmUnitNext: ShowAtmProc(std::min(unit_ + 1, kAtmUnits)); break;
      case kAtmUnitPrevious: ShowAtmProc(std::max(unit_ - 1, 1)); break;
      case kAtmUnitUpdate: {
        Commit c;
        UpdateAtmProc(c);
        WriteNow(c, CurrentPrompter());
        break;
      }
      case kAtmUnitCameraField:
      case kAtmUnitPrintField: {
        // This must be settled before UpdateAtmProc runs, which checks and writes the line and
        // position texts. If unit 2 showed 12 and 30 and unit 3 uses the camera field, those texts
        // are still on screen; rereading gives unit 3 its own values, or 10 and 25 if it has none.
        const bool print = F(kAtmUnitPrintField).checked;
        // Back to the print field: the fields take the unit's own line and
        // position (they may still show another unit's).
        if (print) ReceiptFields();
        M(kAtmUnitLine).enabled = print;
        M(kAtmUnitPos).enabled = print;
        Commit c;
        // Branch and teller go out with the source, so unsaved typing in those two fields is
        // stored by this click too.
        UpdateAtmProc(c);
        // Reloads only when WriteNow reports success; otherwise the entries and the newly chosen
        // source stay on screen.
        if (WriteNow(c, CurrentPrompter())) ShowAtmProc(unit_);
        break;
      }
      default: break;
    }
  }

 private:
  static std::string Read(int u, const char* what, const char* def) {
    // Cut to 79 bytes before conversion: Latin-1 has one byte per character, so the cut cannot
    // split one. UpdateAtmProc applies the same limit when writing.
    return FromLatin1(plat::Truncate(GetPrivateProfileString("ATM Config", UnitKey(u, what), def, IniFile()), 79));
  }

  void ReceiptFields() {
    M(kAtmUnitLine).text = Read(unit_, "Transaction Line", "10");
    M(kAtmUnitPos).text = Read(unit_, "Transaction Pos", "25");
  }

  // Shows unit u as stored. With the camera field as its source the receipt
  // fields are disabled and keep their text.
  void ShowAtmProc(int u) {
    // Must be set before ReceiptFields is called below, because that reads the unit from unit_ and
    // takes no argument.
    unit_ = u;
    M(kAtmUnitNumber).text = plat::Format("%d", u);
    M(kAtmUnitBranch).text = Read(u, "Branch", "");
    M(kAtmUnitTeller).text = Read(u, "Teller", "99");
    // A missing key reads as 1, so a unit never configured starts with the camera field.
    const bool camera = GetPrivateProfileInt("ATM Config", UnitKey(u, "Camera Field"), 1, IniFile()) != 0;
    M(kAtmUnitCameraField).checked = camera;
    M(kAtmUnitPrintField).checked = !camera;
    M(kAtmUnitLine).enabled = !camera;
    M(kAtmUnitPos).enabled = !camera;
    if (!camera) ReceiptFields();
  }

  // The edits of the shown unit: branch, teller, then the source; the
  // receipt line and position only with the print field.
  void UpdateAtmProc(Commit& out) const {
    // Both checks come before the first out.Add, so a refused unit contributes none of its edits.
    const std::string& ini = IniFile();
    const std::optional<std::string> branch = ToLatin1(F(kAtmUnitBranch).text, 79);
    const std::optional<std::string> teller = ToLatin1(F(kAtmUnitTeller).text, 79);
    if (!branch || !teller)
      return out.Refuse(Refusal("The branch and teller numbers may have up to 79 characters the settings can "
                                "store."));
    const bool print = F(kAtmUnitPrintField).checked;
    // Checked only for the print field, since the camera field writes neither text. A position of
    // "2x" is refused here.
    if (print && (!Digits(F(kAtmUnitLine).text) || !Digits(F(kAtmUnitPos).text)))
      return out.Refuse(Refusal("The line number and the character position for the transaction must be "
                                "numbers."));
    out.Add(ini, "ATM Config", UnitKey(unit_, "Branch"), *branch);
    out.Add(ini, "ATM Config", UnitKey(unit_, "Teller"), *teller);
    // Returning here leaves the stored line and position alone, so a later switch back to the
    // print field finds them again.
    if (!print) {
      out.Add(ini, "ATM Config", UnitKey(unit_, "Camera Field"), "1");
      return;
    }
    out.Add(ini, "ATM Config", UnitKey(unit_, "Camera Field"), "0");
    // The digits are written as typed, without conversion to a number, so "007" stays "007".
    out.Add(ini, "ATM Config", UnitKey(unit_, "Transaction Line"), F(kAtmUnitLine).text);
    out.Add(ini, "ATM Config", UnitKey(unit_, "Transaction Pos"), F(kAtmUnitPos).text);
  }

  int unit_ = 1;
};

// --- Transaction Setup ---

constexpr int kMaxImages = 999999999;

// The list and the step buttons change only the fields; nothing is written before OK.
class BankProtocolPage : public Page {
 public:
  explicit BankProtocolPage(std::string title) : Page(std::move(title)) {
    const std::string& ini = IniFile();
    count_ = GetPrivateProfileInt("Transaction", "Number of Images", 1, ini);
    Field& list = Add(kBankProtoList, FieldKind::kList, "Transaction Protocol");
    list.items.assign(BankProtocolAscii.begin(), BankProtocolAscii.end());
    const int stored = GetPrivateProfileInt("OvinComm", "Bank Protocol", 0, ini);
    // A stored 12 lies past the end of the list and selects nothing, which makes Collect leave
    // that key alone.
    list.selection = stored >= 0 && stored < static_cast<int>(BankProtocolAscii.size()) ? stored : -1;
    Add(200, FieldKind::kLabel, "Images Per Transaction");
    Add(kBankProtoImages, FieldKind::kNumber, "").text = plat::Format("%d", count_);
    Add(kBankProtoImagesUp, FieldKind::kButton, "+").sameRow = true;
    Add(kBankProtoImagesDown, FieldKind::kButton, "-").sameRow = true;
    Add(kBankProtoPrintEvents, FieldKind::kCheck, "Print All Transaction Events").checked =
        GetPrivateProfileInt("Transaction", "Print Events", 0, ini) != 0;
    Field& cust = Add(kBankProtoCustSize, FieldKind::kText, "Customer Field Size");
    cust.text = plat::Format("%d", GetPrivateProfileInt("Transaction", "Cust Size", 0, ini));
    // The same rule as in OnChange for the list; the two must stay in step.
    cust.enabled = stored == 0 || stored == 1;
  }

  void Collect(Commit& out) const override {
    const std::string& ini = IniFile();
    // Parsed and written even while the field is disabled, so its text must be a number for any
    // protocol. Both numbers are checked before the first edit is added.
    const std::optional<int> cust = ParseNumber(F(kBankProtoCustSize).text, false);
    if (!cust) return out.Refuse(Refusal("The customer field size must be a number."));
    const std::optional<int> images = ParseNumber(F(kBankProtoImages).text, false);
    if (!images || *images < 1)
      return out.Refuse(Refusal("The number of images per transaction must be a number of at least 1."));
    out.Add(ini, "Transaction", "Cust Size", plat::Format("%d", *cust));
    out.Add(ini, "Transaction", "Number of Images", plat::Format("%d", *images));
    out.Add(ini, "Transaction", "Print Events", F(kBankProtoPrintEvents).checked ? "1" : "0");
    // No protocol chosen (a stored number outside the list) keeps the stored one.
    if (F(kBankProtoList).selection >= 0)
      out.Add(ini, "OvinComm", "Bank Protocol", plat::Format("%d", F(kBankProtoList).selection));
  }

 protected:
  void OnChange(int id) override {
    switch (id) {
      case kBankProtoList: {
        const int sel = F(kBankProtoList).selection;
        M(kBankProtoCustSize).enabled = sel == 0 || sel == 1;
        break;
      }
      case kBankProtoImagesUp:
      case kBankProtoImagesDown: {
        // The steps go from the number in the field when it holds one.
        if (const std::optional<int> typed = ParseNumber(F(kBankProtoImages).text, false)) count_ = *typed;
        // With "40" typed, + gives 41. If the text is no number, the step starts from the last
        // count_ and replaces the text. Going down stops at 1, the least Collect accepts.
        count_ = id == kBankProtoImagesUp ? std::min(count_ + 1, kMaxImages) : std::max(count_ - 1, 1);
        M(kBankProtoImages).text = plat::Format("%d", count_);
        break;
      }
      default: break;
    }
  }

 private:
  int count_ = 1;
};

}  // namespace

// The name is appended directly, so both folder strings must end with a separator.
std::string TranDataFile() { return (AtLocalSite() ? WinSysDir() : cFileDir()) + kTranDataName; }

std::unique_ptr<Sheet> ATMPrintProc() {
  // The sheet is given the same path that the page works out for itself, so its file list matches
  // where the edits go.
  return OnePageSheet("ATM Transaction Data", {TranDataFile()},
                      [](const std::string& t) { return std::make_unique<AtmPrintPage>(t); });
}

std::unique_ptr<Sheet> AtmProtocolProc() {
  return OnePageSheet("TCPIP ATM Setup", {IniFile()},
                      [](const std::string& t) { return std::make_unique<AtmUnitPage>(t); });
}

std::unique_ptr<Sheet> BankProtocolProc() {
  return OnePageSheet("Transaction Setup", {IniFile()},
                      [](const std::string& t) { return std::make_unique<BankProtocolPage>(t); });
}

}  // namespace cfg
