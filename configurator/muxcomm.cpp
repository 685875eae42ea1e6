/*
 * Edits the serial line of the primary or a slave multiplexer, including the choice of a USB unit
 * in place of a Com port. MuxPortEntries builds the port list, MuxPage fills its fields from the
 * stored keys, and CheckForUSB switches the form between line settings and a USB ID. Collect
 * validates everything before it queues edits, and MuxSheet asks for confirmation when one of them
 * changes a USB ID. The page keeps the port entries, because a newly named line also needs a host
 * setting when it is chosen.
 */
#include "configurator/muxcomm.h"

#include "configurator/ovin_config.h"
#include "platform/hid.h"
#include "platform/hostini.h"
#include "platform/profile.h"
#include "platform/serial.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kUsb[] = "USB";
constexpr char kNoId[] = "None Assigned";
const std::vector<std::string> kParity = {"Even", "Mark", "None", "Odd"};  // as the sorted list shows them
// Runs parallel to kParity: row i is stored as kParityCode[i]. A stored 2 selects row 0, "Even",
// and picking row 2, "None", writes 0. Both tables must change together.
const int kParityCode[] = {2, 3, 0, 1};
const std::vector<std::string> kStop = {"1 Stop", "1.5 Stop", "2 Stop"};

// 1 or 2 for "USB1"/"USB2" (any case), else 0.
int UsbUnit(std::string_view port) {
  if (plat::EqualNoCase(port, "USB1")) return 1;
  if (plat::EqualNoCase(port, "USB2")) return 2;
  return 0;
}

Message Error(const char* text) { return {text, "Error", Icon::kError}; }

class MuxPage : public Page {
 public:
  // slave 0 is the primary port.
  MuxPage(std::string title, int slave)
      : Page(std::move(title)),
        slave_(slave),
        section_(slave == 0 ? std::string("PriMux") : plat::Format("SlaveMux%d", slave)),
        major_(HVX_MajorVersion(IniFile())) {
    const std::string& ini = IniFile();
    Field& port = Add(kMuxPort, FieldKind::kCombo, "Com Port");
    entries_ = MuxPortEntries(major_, AtLocalSite());
    for (const MuxPortEntry& e : entries_) port.items.push_back(e.name);
    // The default for slave 1 is Com3 and for slave 2 Com4, after the primary's COM1.
    Fill(port, GetPrivateProfileString(section_, "Comm Port",
                                       slave == 0 ? std::string("COM1") : plat::Format("Com%d", slave + 2), ini));
    Field& bits = Add(kMuxBits, FieldKind::kCombo, "Bits Per Byte");
    bits.items = {"7", "8"};
    Fill(bits, plat::Truncate(GetPrivateProfileString(section_, "Byte Size", "8", ini), 4));
    Field& baud = Add(kMuxBaud, FieldKind::kCombo, "Baud Rate");
    baud.items = {"1200", "2400", "4800", "9600", "19200"};
    Fill(baud, plat::Truncate(GetPrivateProfileString(section_, "Baud", "9600", ini), 6));
    Field& parity = Add(kMuxParity, FieldKind::kList, "Parity");
    parity.items = kParity;
    const int p = GetPrivateProfileInt(section_, "Parity", 0, ini);
    // A stored number that is not in the table selects no row here.
    for (size_t i = 0; i < kParity.size(); ++i)
      if (kParityCode[i] == p) parity.selection = static_cast<int>(i);
    Field& stop = Add(kMuxStop, FieldKind::kList, "Stop Bits");
    stop.items = kStop;
    const int sb = GetPrivateProfileInt(section_, "Stop Bits", 0, ini);
    // Any other number becomes -1, which Collect takes as "leave the key alone".
    stop.selection = sb >= 0 && sb <= 2 ? sb : -1;
    Field& enabled = Add(kMuxEnabled, FieldKind::kCheck, "Enabled");
    // The primary's box is fixed on, and Collect writes no "Enable Mux" key for it.
    if (slave == 0) {
      enabled.checked = true;
      enabled.enabled = false;
    } else {
      enabled.checked = GetPrivateProfileInt(section_, "Enable Mux", 0, ini) != 0;
    }
    Add(kMuxUsbLabel, FieldKind::kOutput, "");
    Field& ids = Add(kMuxUsbId, FieldKind::kCombo, "");
    // The ids come from devices on this machine, so away from the recorder the list stays empty
    // and the id is typed.
    if (AtLocalSite()) ids.items = UsbMultiplexerIds();
    Add(kMuxDevice, FieldKind::kOutput, "Device").visible = AtLocalSite();
    // This must follow the last Add, since it changes the USB and device fields created just
    // above.
    CheckForUSB();
  }

  void Collect(Commit& out) const override {
    const std::string& ini = IniFile();
    const std::string port = F(kMuxPort).text;
    if (!MuxPortNameValid(port, major_)) return out.Refuse(Error("Com Port Not Valid"));
    const std::optional<int> bits = ParseNumber(F(kMuxBits).text, false);
    // The list offers 7 and 8, but a typed 5 or 6 passes too.
    if (!bits || *bits < 5 || *bits > 8) return out.Refuse(Error("Bits Per Byte Not Valid"));
    const std::optional<int> baud = ParseNumber(F(kMuxBaud).text, false);
    if (!baud || *baud <= 0) return out.Refuse(Error("Baud Rate Not Valid"));
    // Below version 11 there are no USB units, and the port check above has already refused such a
    // name.
    const int unit = major_ >= 11 ? UsbUnit(port) : 0;
    std::optional<std::string> id;
    if (unit != 0) {
      id = ToLatin1(F(kMuxUsbId).text, 39);
      if (!id || id->empty()) return out.Refuse(Error("USB ID Not Valid"));
    }
    // Every check passed: the keys in their order, after the host's name
    // for a line that had none.
    for (const MuxPortEntry& e : entries_)
      if (!e.newPath.empty() && plat::EqualNoCase(e.name, port))
        out.Add(plat::HostIniPath(), "Serial", plat::ToUpper(e.name), e.newPath);
    out.Add(ini, section_, "Comm Port", port);
    // The edit is queued only when the id differs from the stored one, because its presence is
    // what makes ConfirmCommit ask. An untouched "None Assigned" therefore writes nothing and asks
    // nothing.
    if (unit != 0 && *id != StoredId(unit)) out.Add(ini, kUsb, UnitKey(unit), *id);
    out.Add(ini, section_, "Byte Size", F(kMuxBits).text);
    out.Add(ini, section_, "Baud", F(kMuxBaud).text);
    // With nothing selected the stored number stays as it is.
    if (F(kMuxParity).selection >= 0)
      out.Add(ini, section_, "Parity", plat::Format("%d", kParityCode[F(kMuxParity).selection]));
    if (F(kMuxStop).selection >= 0) out.Add(ini, section_, "Stop Bits", plat::Format("%d", F(kMuxStop).selection));
    if (slave_ != 0) out.Add(ini, section_, "Enable Mux", F(kMuxEnabled).checked ? "1" : "0");
  }

  // The stored serial number back into the field (the user declined the
  // change).
  void RestoreUsbId() {
    const int unit = UsbUnit(F(kMuxPort).text);
    if (unit != 0) M(kMuxUsbId).text = FromLatin1(StoredId(unit));
  }

 protected:
  void OnChange(int id) override {
    // A pick from the port list switches the form; typing does not.
    if (id == kMuxPort && F(kMuxPort).selection >= 0) CheckForUSB();
    if (id == kMuxPort) ShowDevice();
  }

 private:
  static std::string UnitKey(int unit) { return plat::Format("Unit %d ID", unit); }
  static std::string StoredId(int unit) {
    // A unit with no stored id reads as "None Assigned".
    return plat::Truncate(GetPrivateProfileString(kUsb, UnitKey(unit), kNoId, IniFile()), 38);
  }

  // Shows the list's own spelling, so a stored "com3" appears as "Com3". A value that matches no
  // entry leaves the field empty rather than showing the stored text.
  void Fill(Field& f, const std::string& stored) {
    f.selection = SelectStoredText(f.items, FromLatin1(stored));
    f.text = f.selection >= 0 ? f.items[static_cast<size_t>(f.selection)] : std::string();
  }

  void ShowDevice() {
    std::string text;
    for (const MuxPortEntry& e : entries_) {
      // USB units, and the fixed ports of a remote recorder, have no device path, so the line
      // stays blank for them.
      if (!plat::EqualNoCase(e.name, F(kMuxPort).text) || e.device.empty()) continue;
      text = e.device + (e.present ? " (present)" : " (not present)");
      if (!e.newPath.empty()) text += ", new port name";
    }
    M(kMuxDevice).text = text;
  }

  void CheckForUSB() {
    ShowDevice();
    const Field& port = F(kMuxPort);
    // The unit comes from the selected row, not from the typed text.
    const int unit = port.selection >= 0 ? UsbUnit(port.items[static_cast<size_t>(port.selection)]) : 0;
    // Greyed fields are still checked and written by Collect, so their values must remain valid
    // for a USB unit too.
    for (int id : {kMuxBits, kMuxBaud, kMuxParity, kMuxStop}) M(id).enabled = unit == 0;
    M(kMuxUsbLabel).visible = unit != 0;
    M(kMuxUsbId).visible = unit != 0;
    if (unit != 0) {
      M(kMuxUsbLabel).text = plat::Format("USB #%d ID", unit);
      // The id is read from the file again, so one typed before another pick of the port is lost.
      M(kMuxUsbId).text = FromLatin1(StoredId(unit));
    }
  }

  int slave_;
  std::string section_;
  int major_;
  std::vector<MuxPortEntry> entries_;
};

class MuxSheet : public Sheet {
 public:
  MuxSheet(std::string caption, int slave) : Sheet(std::move(caption)), slave_(slave) {
    AddPageTitle(Caption());
    PageAt(0);  // a dialog: its one page is filled on opening
  }
  std::vector<std::string> Files() const override { return {IniFile()}; }

 protected:
  std::unique_ptr<Page> MakePage(size_t) override { return std::make_unique<MuxPage>(Caption(), slave_); }
  bool ConfirmCommit(Commit& c, Prompter& prompter) override {
    // Collect queues at most one USB edit, so the question comes up once at most. Declining puts
    // the stored id back in the field and stops the commit.
    for (const Edit& e : c.edits) {
      if (e.section != kUsb) continue;
      if (prompter.Confirm({"Are you sure you want to change the USB ID?", "", Icon::kNone})) return true;
      static_cast<MuxPage&>(PageAt(0)).RestoreUsbId();
      return false;
    }
    return true;
  }

 private:
  int slave_;
};

}  // namespace

// Lists the fixed names first, then higher names that already lead to a present line, then present
// lines no name reaches, each with a proposed name. The last two groups exist only at the local
// site.
std::vector<MuxPortEntry> MuxPortEntries(int major, bool local) {
  std::vector<MuxPortEntry> out;
  // From version 11 the fixed names are Com1 to Com4 plus two USB units; before it, Com1 to Com8.
  const int fixed = major >= 11 ? 4 : 8;
  for (int n = 1; n <= fixed; ++n) out.push_back({plat::Format("Com%d", n), "", false, ""});
  if (major >= 11) {
    out.push_back({"USB1", "", false, ""});
    out.push_back({"USB2", "", false, ""});
  }
  if (!local) return out;
  const std::vector<plat::SerialPortInfo> ports = plat::ListSerialPorts();
  for (MuxPortEntry& e : out) {
    if (UsbUnit(e.name) != 0) continue;
    e.device = plat::SerialDevicePath(e.name);
    e.present = plat::SerialDevicePresent(e.device, ports);
  }
  // Names above the list that lead to a present line, and which lines no
  // name reaches.
  std::vector<bool> reached(ports.size(), false);
  // Indexed by port number, so 256 slots cover 1 to 255 and slot 0 is unused.
  std::vector<bool> taken(256, false);
  auto mark = [&](const std::string& device) {
    const int i = plat::FindSerialPort(device, ports);
    if (i >= 0) reached[static_cast<size_t>(i)] = true;
  };
  for (int n = 1; n <= 255; ++n) {
    const std::string name = plat::Format("Com%d", n);
    const std::string device = plat::SerialDevicePath(name);
    // A mapped name stays taken even while its device is absent. With four fixed ports and COM5
    // mapped to an unplugged adapter, the first unnamed line is offered Com6, and the old mapping
    // is not overwritten.
    const bool mapped = !plat::GetHostSetting("Serial", plat::Format("COM%d", n), "").empty();
    const bool present = plat::SerialDevicePresent(device, ports);
    if (n <= fixed || mapped || present) taken[static_cast<size_t>(n)] = true;
    // The fixed names are marked as well; without that, a line already reached as Com1 would be
    // listed again under a new name.
    if (present) mark(device);
    if (n > fixed && present) out.push_back({name, device, true, ""});
  }
  int next = fixed + 1;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (reached[i]) continue;
    while (next <= 255 && taken[static_cast<size_t>(next)]) ++next;
    // Once the numbers up to 255 are used up, the remaining lines are left out of the list.
    if (next > 255) break;
    // The by-id path is preferred, as a device node's name can change when adapters are plugged in
    // again.
    const std::string path = ports[i].byId.empty() ? ports[i].node : ports[i].byId;
    // The last member, newPath, makes Collect store the name in the host's settings if this port
    // is chosen.
    out.push_back({plat::Format("Com%d", next), path, true, path});
    taken[static_cast<size_t>(next)] = true;
  }
  return out;
}

std::vector<std::string> UsbMultiplexerIds() {
  std::vector<std::string> ids;
  for (const plat::HidDeviceInfo& d : plat::ListHidDevices())
    if (plat::HidStringHasPrefix(d.product, "QZ Multiplexer HID") && !d.serial.empty()) ids.push_back(d.serial);
  return ids;
}

// An exact match anywhere wins over a prefix match, so "Com1" finds its own row and not Com10. The
// prefix search starts at the second entry and tries the first one last: among the baud rates, "1"
// gives 19200 (row 4), not 1200 (row 0). The result is -1 when neither search matches.
int SelectStoredText(const std::vector<std::string>& entries, std::string_view text) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (plat::EqualNoCase(entries[i], text)) return static_cast<int>(i);
  const size_t n = entries.size();
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (k + 1) % n;
    if (plat::StartsWithNoCase(entries[i], text)) return static_cast<int>(i);
  }
  return -1;
}

bool MuxPortNameValid(std::string_view name, int major) {
  if (major >= 11 && UsbUnit(name) != 0) return true;
  // Four to six characters leave one to three digits, so the number below cannot exceed 999 or
  // overflow.
  if (name.size() < 4 || name.size() > 6 || !plat::StartsWithNoCase(name, "com")) return false;
  const std::string_view digits = name.substr(3);
  // A leading zero is refused, so each port has one spelling of its number: "Com7" passes and
  // "Com07" does not.
  if (digits[0] == '0') return false;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  // "COM255" is the highest name accepted; "Com256" gets this far and fails.
  return n >= 1 && n <= 255;
}

std::unique_ptr<Sheet> PriMuxComProc() {
  return std::make_unique<MuxSheet>(IsQzUnit(IniFile()) ? "Primary ZAR Communication Configuration"
                                                        : "Primary Mux Communication Configuration",
                                    0);
}

std::unique_ptr<Sheet> SlaveMuxComProc() {
  // The slave number is taken from the dialog result, which must hold it before this call; it
  // picks both the caption and the ini section.
  const int n = iDlgResult();
  return std::make_unique<MuxSheet>(
      plat::Format(IsQzUnit(IniFile()) ? "Slave #%d ZAR Communication Configuration"
                                       : "Slave #%d Mux Communication Configuration",
                   n),
      n);
}

}  // namespace cfg
