/*
 * Edits the monitored TCPIP devices in the settings file, one at a time. The page loads a device
 * from the file each time the user steps to it and turns it back into edits in UpdateTcpipChCfg,
 * which Update and OK both run; Update writes them at once, OK passes them on in the commit. The
 * device type equal to kTransactionData has an extra set of condition fields, shown, loaded and
 * saved for that type alone. Reading is lenient and saving strict: odd stored values still give
 * something to show, while typed ones are checked and refused with a message.
 */
#include "configurator/tcpipmon.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "common/tcpipdevices.h"
#include "configurator/ovin_config.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kTcpip[] = "TCPIP";
constexpr int kTransactionData = 5;
constexpr int kUnitMax = 38;
constexpr int kCfgUnitMax = 4;
constexpr size_t kTextMax = 79;
enum { kGroupLogic = 1 };

// Every control of the condition set, shown only for "Transaction Data".
constexpr int kCondSet[] = {kTcpipNetPort,  kTcpipCond1Group, kTcpipCond1,   kTcpipCond1NoCase, kTcpipCond2Group,
                            kTcpipCond2,    kTcpipCond2NoCase, kTcpipLogic,  kTcpipBoth,        kTcpipEither,
                            kTcpipTextLoc,  kTcpipSeqLoc,      kTcpipTellerLoc, kTcpipBranch,   kTcpipSeqLen};

// All devices share one section, so the number is part of the key: n = 3 with Port gives Device 3
// Port.
std::string Key(int n, const char* what) { return plat::Format("Device %d %s", n, what); }

Message Error(const char* text) { return {text, "Error", Icon::kError}; }

// Pieces of a stored text split at sep, empty pieces skipped.
std::vector<std::string> Pieces(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  // A separator at the very end puts at on text.size(): find then gives npos, the empty piece is
  // skipped and at moves past the size, which ends the loop. Split at a dot, 10..5 gives 10 and 5,
  // so pieces after a gap move up a place.
  while (at <= text.size()) {
    size_t end = text.find(sep, at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A stored number as the C library reads it: blanks, a sign, the leading
// digits (held at a bound far above any part); 0 without digits.
int64_t LeadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t n = 0;
  // The bound is applied after each digit, so the next n * 10 + 9 fits easily in 64 bits however
  // many digits follow. The first other character ends the number: -12x gives -12.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = std::min<int64_t>(n * 10 + (s[i] - '0'), INT32_MAX);
  return negative ? -n : n;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field of digits: empty counts 0; nullopt for anything but a number.
std::optional<int> DigitsOrEmpty(const std::string& text, bool allowSign) {
  if (plat::TrimBlanks(text).empty()) return 0;
  return ParseNumber(text, allowSign);
}

class TcpipPage : public Page {
 public:
  TcpipPage() : Page("TCPIP Transaction Monitoring") {
    const std::string& ini = IniFile();
    const int major = HVX_MajorVersion(ini);
    // Channels 9 to 16 are offered from major version 11 on; Next stops at this number.
    lastDevice_ = major >= 11 ? 16 : 8;
    Add(kTcpipFrame, FieldKind::kLabel, "Define which TCPIP Port Addresses are to be Monitored for Transactions");
    Add(kTcpipEvents, FieldKind::kCheck, "Enable TCPIP Transaction Monitoring").checked =
        GetPrivateProfileInt("Transaction", "TCPIP Events", 0, ini) != 0;
    Add(kTcpipDevice, FieldKind::kOutput, "Monitor Channel");
    for (size_t i = 0; i < kTcpipMacFields.size(); ++i)
      Add(kTcpipMacFields[i], FieldKind::kText, i == 0 ? "MAC Address" : "").sameRow = i > 0;
    for (size_t i = 0; i < kTcpipIpFields.size(); ++i)
      Add(kTcpipIpFields[i], FieldKind::kNumber, i == 0 ? "TCPIP Address" : "").sameRow = i > 0;
    Add(kTcpipPort, FieldKind::kNumber, major >= 12 ? "Camera Number" : "Camera Port Number");
    Field& type = Add(kTcpipType, FieldKind::kList, "Device Type");
    // The items keep the table's order, so the selection, counted from 0, is itself the number
    // stored as Type.
    for (const char* t : TcpipDeviceText) type.items.emplace_back(t);
    Add(kTcpipCfgUnit, FieldKind::kNumber, "Configuration Style");
    Add(kTcpipEbcdic, FieldKind::kCheck, "EBCDIC Char Set");
    Add(kTcpipPrevious, FieldKind::kButton, "Previous");
    Add(kTcpipNext, FieldKind::kButton, "Next").sameRow = true;
    Add(kTcpipUpdate, FieldKind::kButton, "Update").sameRow = true;

    Add(kTcpipNetPort, FieldKind::kText, "TCPIP Port").column = 1;
    Add(kTcpipCond1Group, FieldKind::kLabel, "Condition #1").column = 1;
    Add(kTcpipCond1, FieldKind::kText, "").column = 1;
    Add(kTcpipCond1NoCase, FieldKind::kCheck, "Ignore Case").column = 1;
    Add(kTcpipCond2Group, FieldKind::kLabel, "Condition #2").column = 1;
    Add(kTcpipCond2, FieldKind::kText, "").column = 1;
    Add(kTcpipCond2NoCase, FieldKind::kCheck, "Ignore Case").column = 1;
    Add(kTcpipLogic, FieldKind::kLabel, "Logic").column = 1;
    Add(kTcpipBoth, FieldKind::kRadio, "Both Required", kGroupLogic).column = 1;
    Add(kTcpipEither, FieldKind::kRadio, "Either Condition", kGroupLogic).column = 1;
    Add(kTcpipTextLoc, FieldKind::kNumber, "Text Location").column = 1;
    Add(kTcpipSeqLoc, FieldKind::kNumber, "Seq Location").column = 1;
    Add(kTcpipTellerLoc, FieldKind::kNumber, "Teller Location").column = 1;
    Add(kTcpipBranch, FieldKind::kNumber, "Branch").column = 1;
    Add(kTcpipSeqLen, FieldKind::kNumber, "Max Seq Len").column = 1;
    ShowTcpipChCfg(1);
  }

  void Collect(Commit& out) const override {
    // The device goes first because it may refuse; the check box is then left out too, so a
    // refused commit holds no edit from this page.
    UpdateTcpipChCfg(out);
    if (out.refusal) return;
    out.Add(IniFile(), "Transaction", "TCPIP Events", F(kTcpipEvents).checked ? "1" : "0");
  }

 protected:
  void OnChange(int id) override {
    switch (id) {
      case kTcpipType: {
        const int type = F(kTcpipType).selection;
        // The style can be changed for types 2 to 4 only. Disabling leaves its text in place, and
        // UpdateTcpipChCfg still checks and stores it.
        M(kTcpipCfgUnit).enabled = type >= 2 && type <= 4;
        // Choosing this type loads the condition set from the file again, so texts typed before
        // switching away give way to the stored ones.
        if (type == kTransactionData) ShowTcpipCond(device_);
        else ShowCondSet(false);
        break;
      }
      case kTcpipEbcdic:
        // ShowNoCaseBoxes can make its two boxes visible, which would bring them up for a type
        // whose condition set is hidden.
        if (F(kTcpipType).selection == kTransactionData) ShowNoCaseBoxes();
        break;
      case kTcpipNext:
        // Stepping reloads from the file, so changes to the shown device are kept only if Update
        // wrote them first. At the last device, Next loads that same device again.
        ShowTcpipChCfg(std::min(device_ + 1, lastDevice_));
        break;
      case kTcpipPrevious:
        ShowTcpipChCfg(std::max(device_ - 1, 1));
        break;
      case kTcpipUpdate:
        Update();
        break;
      default:
        break;
    }
  }

 private:
  // Shows device n as the file has it.
  void ShowTcpipChCfg(int n) {
    const std::string& ini = IniFile();
    device_ = n;
    M(kTcpipDevice).text = plat::Format("%d", n);
    M(kTcpipEbcdic).checked = GetPrivateProfileInt(kTcpip, Key(n, "Use EBCDIC"), 0, ini) != 0;
    const int type = GetPrivateProfileInt(kTcpip, Key(n, "Type"), 0, ini);
    // A stored type outside the table has no entry in the list and is shown as -1, no selection.
    M(kTcpipType).selection = type >= 0 && type < static_cast<int>(TcpipDeviceText.size()) ? type : -1;
    M(kTcpipCfgUnit).text = plat::Format("%d", GetPrivateProfileInt(kTcpip, Key(n, "Cfg Unit"), 1, ini));
    M(kTcpipCfgUnit).enabled = type >= 2 && type <= 4;
    if (type == kTransactionData) ShowTcpipCond(n);
    else ShowCondSet(false);
    const std::array<int, 4> ip =
        ShownAddressParts(plat::Truncate(GetPrivateProfileString(kTcpip, Key(n, "Address"), "", ini), kTextMax));
    for (size_t i = 0; i < ip.size(); ++i) M(kTcpipIpFields[i]).text = plat::Format("%d", ip[i]);
    // Without a stored Port the device's own number is the default: device 3 starts with 3.
    M(kTcpipPort).text = plat::Format("%d", GetPrivateProfileInt(kTcpip, Key(n, "Port"), n, ini));
    const std::vector<std::string> mac =
        Pieces(plat::Truncate(GetPrivateProfileString(kTcpip, Key(n, "MAC Address"), "", ini), kTextMax), ':');
    // Stored parts fill the boxes from the left. Boxes without a part are cleared, or they would
    // keep the text of the device shown before.
    for (size_t i = 0; i < kTcpipMacFields.size(); ++i)
      M(kTcpipMacFields[i]).text = i < mac.size() ? FromLatin1(mac[i]) : "";
  }

  // Shows the condition set filled from device n's keys.
  void ShowTcpipCond(int n) {
    const std::string& ini = IniFile();
    auto text = [&](const char* what) {
      return FromLatin1(plat::Truncate(GetPrivateProfileString(kTcpip, Key(n, what), "", ini), kTextMax));
    };
    auto number = [&](const char* what) {
      return plat::Format("%d", GetPrivateProfileInt(kTcpip, Key(n, what), 0, ini));
    };
    auto flag = [&](const char* what) { return GetPrivateProfileInt(kTcpip, Key(n, what), 0, ini) != 0; };
    // This has to come before the ShowNoCaseBoxes call at the end: it shows the whole set, the
    // ignore-case boxes included, and would undo their hiding if it ran later.
    ShowCondSet(true);
    M(kTcpipNetPort).text = text("TCPIP Port");
    M(kTcpipTellerLoc).text = number("Teller Loc");
    M(kTcpipBranch).text = number("Branch");
    M(kTcpipSeqLoc).text = number("Seq Loc");
    M(kTcpipSeqLen).text = number("Seq Len");
    M(kTcpipTextLoc).text = number("Text Loc");
    M(kTcpipCond1).text = text("Condition 1 String");
    // One stored flag sets both radio buttons; a missing key reads as 0 and so selects Either
    // Condition.
    const bool both = flag("Both Conditions");
    M(kTcpipBoth).checked = both;
    M(kTcpipEither).checked = !both;
    M(kTcpipCond1NoCase).checked = flag("Condition 1 Ignore Case");
    M(kTcpipCond2).text = text("Condition 2 String");
    M(kTcpipCond2NoCase).checked = flag("Condition 2 Ignore Case");
    ShowNoCaseBoxes();
  }

  void ShowCondSet(bool on) {
    for (int id : kCondSet) M(id).visible = on;
  }
  // EBCDIC data is compared byte for byte: the ignore-case boxes go (their
  // states stay and are stored).
  void ShowNoCaseBoxes() {
    M(kTcpipCond1NoCase).visible = !F(kTcpipEbcdic).checked;
    M(kTcpipCond2NoCase).visible = !F(kTcpipEbcdic).checked;
  }

  // The shown device's keys in their order, all checked before any is
  // added: a refusal leaves the commit without edits of the device.
  void UpdateTcpipChCfg(Commit& out) const {
    const std::string& ini = IniFile();
    const int n = device_;
    std::array<std::string, 6> parts;
    for (size_t i = 0; i < parts.size(); ++i) parts[i] = F(kTcpipMacFields[i]).text;
    const MacText mac = MacTextOfParts(parts);
    // Six blank boxes give an empty text, which is a value to store and passes this test; only a
    // missing text is a refusal.
    if (!mac.text) return out.Refuse(Error(mac.refusal));
    std::array<int, 4> ip{};
    for (size_t i = 0; i < ip.size(); ++i) {
      const std::optional<int> v = DigitsOrEmpty(F(kTcpipIpFields[i]).text, false);
      if (!v || *v > 255) return out.Refuse(Error("TCPIP Address Invalid"));
      ip[i] = *v;
    }
    const std::optional<int> unit = DigitsOrEmpty(F(kTcpipPort).text, false);
    if (!unit || *unit > kUnitMax) return out.Refuse(Error("Camera Port Number Invalid"));
    const int type = F(kTcpipType).selection;
    // The condition edits wait in a commit of their own, for two reasons: the Cfg Unit check below
    // may still refuse, and the edits have to land between Type and Cfg Unit.
    Commit cond;
    if (type == kTransactionData) {
      SaveTcpipCond(cond);
      if (cond.refusal) return out.Refuse(*cond.refusal);
    }
    const std::optional<int> cfgUnit = DigitsOrEmpty(F(kTcpipCfgUnit).text, false);
    if (!cfgUnit || *cfgUnit > kCfgUnitMax) return out.Refuse(Error("Configuration Number Invalid"));

    out.Add(ini, kTcpip, Key(n, "Use EBCDIC"), F(kTcpipEbcdic).checked ? "1" : "0");
    out.Add(ini, kTcpip, Key(n, "MAC Address"), *mac.text);
    out.Add(ini, kTcpip, Key(n, "Address"), plat::Format("%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]));
    out.Add(ini, kTcpip, Key(n, "Port"), plat::Format("%d", *unit));
    out.Add(ini, kTcpip, Key(n, "Type"), plat::Format("%d", type));
    // For other types cond is empty, so no edit touches the condition keys the device may already
    // have in the file.
    for (Edit& e : cond.edits) out.edits.push_back(std::move(e));
    out.Add(ini, kTcpip, Key(n, "Cfg Unit"), plat::Format("%d", *cfgUnit));
  }

  // The condition set of the shown device. The texts and layout numbers
  // are stored as typed: the monitor bounds every location against the
  // frame it reads.
  void SaveTcpipCond(Commit& out) const {
    const std::string& ini = IniFile();
    const int n = device_;
    std::optional<std::string> texts[3];
    const int textIds[3] = {kTcpipNetPort, kTcpipCond1, kTcpipCond2};
    const char* textNames[3] = {"TCPIP Port", "Condition #1", "Condition #2"};
    // Texts, then numbers, are checked in full before the first edit is added, so a refusal leaves
    // no half-filled condition set.
    for (size_t i = 0; i < 3; ++i) {
      texts[i] = ToLatin1(F(textIds[i]).text, kTextMax);
      if (!texts[i])
        return out.Refuse({plat::Format("The %s text is longer than 79 characters or holds characters the "
                                        "settings cannot store.",
                                        textNames[i]),
                           "Error", Icon::kError});
    }
    // One row for each number: its field, its key, whether a sign is accepted (for Teller Loc
    // alone) and the refusal text. The check loop fills value and the write loop stores it, so a
    // blank field is stored as 0.
    struct Number {
      int id;
      const char* key;
      bool sign;
      const char* refusal;
      int value = 0;
    };
    Number numbers[] = {{kTcpipTellerLoc, "Teller Loc", true, "Teller Location Invalid"},
                        {kTcpipBranch, "Branch", false, "Branch Invalid"},
                        {kTcpipSeqLoc, "Seq Loc", false, "Seq Location Invalid"},
                        {kTcpipSeqLen, "Seq Len", false, "Max Seq Len Invalid"},
                        {kTcpipTextLoc, "Text Loc", false, "Text Location Invalid"}};
    for (Number& num : numbers) {
      const std::optional<int> v = DigitsOrEmpty(F(num.id).text, num.sign);
      if (!v) return out.Refuse(Error(num.refusal));
      num.value = *v;
    }
    out.Add(ini, kTcpip, Key(n, "TCPIP Port"), *texts[0]);
    for (const Number& num : numbers) out.Add(ini, kTcpip, Key(n, num.key), plat::Format("%d", num.value));
    out.Add(ini, kTcpip, Key(n, "Condition 1 String"), *texts[1]);
    out.Add(ini, kTcpip, Key(n, "Both Conditions"), F(kTcpipBoth).checked ? "1" : "0");
    out.Add(ini, kTcpip, Key(n, "Condition 1 Ignore Case"), F(kTcpipCond1NoCase).checked ? "1" : "0");
    out.Add(ini, kTcpip, Key(n, "Condition 2 String"), *texts[2]);
    out.Add(ini, kTcpip, Key(n, "Condition 2 Ignore Case"), F(kTcpipCond2NoCase).checked ? "1" : "0");
  }

  // "Update": the shown device alone, the dialog stays open.
  void Update() {
    Commit c;
    // The edits are gathered in a local commit, so a refusal is shown with nothing written and the
    // fields stay as typed. The enable check box is not among them; it waits for OK.
    UpdateTcpipChCfg(c);
    Prompter& prompter = CurrentPrompter();
    if (c.refusal) return prompter.Show(*c.refusal);
    if (!ConfirmUnreadableFiles(c.edits, prompter)) return;
    const WriteResult w = WriteEdits(c.edits);
    if (!w.ok) prompter.Show(w.failure);
  }

  int device_ = 1;
  int lastDevice_ = 8;
};

class TcpipSheet : public Sheet {
 public:
  TcpipSheet() : Sheet("TCPIP Transaction Monitoring") {
    AddPageTitle(Caption());
    PageAt(0);
  }
  std::vector<std::string> Files() const override { return {IniFile()}; }

 protected:
  std::unique_ptr<Page> MakePage(size_t) override { return std::make_unique<TcpipPage>(); }
};

}  // namespace

MacText MacTextOfParts(const std::array<std::string, 6>& parts) {
  const size_t empty = static_cast<size_t>(std::count_if(parts.begin(), parts.end(), [](const std::string& p) {
    return p.empty();
  }));
  // All blank means no address and succeeds with an empty text; one to five blanks are refused on
  // the next line.
  if (empty == parts.size()) return {std::string(), nullptr};
  if (empty > 0) return {std::nullopt, "MAC Address Entries Invalid"};
  std::array<int, 6> v{};
  for (size_t i = 0; i < parts.size(); ++i) {
    // Three digits are let through, so 0FF reads as 255, while 1FF becomes 511 and falls to the
    // range test below. The limit also keeps each v[i] at 4095 or less, far from overflow.
    if (parts[i].size() > 3) return {std::nullopt, "MAC Address Invalid"};
    for (const char c : parts[i]) {
      const int d = HexDigit(c);
      if (d < 0) return {std::nullopt, "MAC Address Invalid"};
      v[i] = v[i] * 16 + d;
    }
  }
  // Six zero parts are refused along with parts above 255, so blank boxes are the way to store no
  // address.
  if (std::any_of(v.begin(), v.end(), [](int x) { return x > 0xFF; }) ||
      std::all_of(v.begin(), v.end(), [](int x) { return x == 0; }))
    return {std::nullopt, "MAC Address Out of Range"};
  return {plat::Format("%02X:%02X:%02X:%02X:%02X:%02X", v[0], v[1], v[2], v[3], v[4], v[5]), nullptr};
}

std::array<int, 4> ShownAddressParts(std::string_view stored) {
  const std::vector<std::string> pieces = Pieces(stored, '.');
  std::array<int, 4> out{255, 255, 255, 255};
  // Keeping the low eight bits puts any stored number within 0 to 255: 300 gives 44, and -1,
  // wrapped by the unsigned cast, gives 255.
  for (size_t i = 0; i < out.size() && i < pieces.size(); ++i)
    out[i] = static_cast<int>(static_cast<uint64_t>(LeadingNumber(pieces[i])) & 0xFF);
  return out;
}

std::unique_ptr<Sheet> TcpipMonProc() { return std::make_unique<TcpipSheet>(); }

}  // namespace cfg
