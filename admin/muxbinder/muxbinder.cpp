/*
 * Finds USB multiplexer modules among the HID devices, binds their serial numbers to two units in
 * the INI file, and exchanges bytes with one module. AssignModel holds the two IDs as text: Open
 * loads them, Assign and Reset change them in memory, and Ok writes them back. Terminal works from
 * the saved IDs, so an assignment must go through Ok before Connect can use it. Both reach a
 * device by the same path: FindUSBdevice lists modules, IndexOfMuxSN picks one by serial number,
 * and OpenUSBdevice opens it. A lock guards the text Terminal shares with its reader thread.
 */
#include "admin/muxbinder/muxbinder.h"

#include "common/mainini.h"
#include "common/usbmux.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace muxbinder {

namespace {

constexpr uint32_t kLampPauseMs = 500;
// How long one wait of the reader lasts before it looks at its flag again;
// Disconnect wakes it at once anyway.
constexpr uint32_t kReaderWaitMs = 500;
constexpr size_t kReaderReportBytes = 80;
constexpr size_t kUnit1IdChars = 140;
constexpr size_t kUnit2IdChars = 80;

const char* IdKey(int unit) { return unit == 2 ? "Unit 2 ID" : "Unit 1 ID"; }

}  // namespace

void _muxbinder_if_::Close() {
  WriteHandle.Close();
  ReadHandle.Close();
  Valid = false;
  OutputReportByteLength = 0;
  InputReportByteLength = 0;
}

std::string LowBytes(std::string_view utf8, size_t max) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size() && out.size() < max) {
    // NextCodePoint moves i past a whole character, so max counts characters and not UTF-8 bytes:
    // the three bytes E2 82 AC are U+20AC and give the one byte AC.
    out.push_back(static_cast<char>(plat::NextCodePoint(utf8, &i) & 0xFF));
  }
  return out;
}

int FindUSBdevice(std::string_view prefix, std::vector<_muxbinder_>* list, size_t max, Ui& ui) {
  list->clear();
  bool listed = false;
  const std::vector<plat::HidDeviceInfo> devices = plat::ListHidDevices(&listed);
  if (!listed) {
    ui.ErrorBox("Could not attach to PnP node");
    return 0;
  }
  // Every device is looked at (not only the first twenty); a node whose
  // folder cannot be read is left out of the listing, not the end of it.
  for (const plat::HidDeviceInfo& dev : devices) {
    if (list->size() >= max) break;
    if (!plat::HidStringHasPrefix(dev.product, prefix)) continue;
    _muxbinder_ m;
    m.Exist = true;
    m.ProductString = std::string(prefix);
    m.SerialNumberString = LowBytes(dev.serial, kSerialChars);
    m.DevicePath = dev.path;
    list->push_back(std::move(m));
  }
  return static_cast<int>(list->size());
}

int IndexOfMuxSN(const std::vector<_muxbinder_>& list, std::string_view serial) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].Exist && plat::EqualNoCase(list[i].SerialNumberString, serial)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Lists the devices afresh and matches on product and serial prefix instead of using the stored
// DevicePath, so a module whose node changed since the search can still be found.
bool OpenUSBdevice(const std::vector<_muxbinder_>& list, int index, _muxbinder_if_* mux, Ui& ui) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return false;
  const _muxbinder_& want = list[static_cast<size_t>(index)];
  const bool debug = GetPrivateProfileInt("USB", "Debug", 0, kIni) != 0;
  bool listed = false;
  const std::vector<plat::HidDeviceInfo> devices = plat::ListHidDevices(&listed);
  if (!listed) {
    ui.ErrorBox("Could not attach to PnP node");
    return false;
  }
  for (const plat::HidDeviceInfo& dev : devices) {
    if (!plat::HidStringHasPrefix(dev.product, want.ProductString)) continue;
    if (!plat::HidStringHasPrefix(dev.serial, want.SerialNumberString)) continue;
    // Each candidate starts from closed handles and zero lengths; one that fails to open is closed
    // again and the next match is tried.
    mux->Close();
    const int ew = mux->WriteHandle.Open(dev.path);
    const int er = ew == 0 ? mux->ReadHandle.Open(dev.path) : 0;
    if (ew != 0 || er != 0) {
      if (debug) {
        ui.ErrorBox(plat::Format("Can't open HID device %s - Error %ld", dev.path.c_str(),
                                 static_cast<long>(ew != 0 ? ew : er)));
      }
      mux->Close();
      continue;
    }
    const plat::HidReportLengths lengths = plat::ParseHidReportLengths(dev.reportDescriptor);
    mux->OutputReportByteLength = lengths.output;
    mux->InputReportByteLength = lengths.input;
    mux->Valid = true;
    return true;
  }
  return false;
}

std::vector<uint8_t> LedReport(int kind, int channel, size_t length) {
  char letter = 'D';
  if (kind == 2) {
    letter = 'E';
  } else if (kind == 3) {
    letter = 'F';
  } else if (kind == 4) {
    letter = 'W';
  }
  // Kind 2 and channel 7 give a blank, SOH, 'L', 'E', '0', '7', ETX: seven characters. The modulo
  // keeps the number to two digits, so 107 would also be sent as 07.
  const std::string frame = plat::Format(" %cL%c%02d%c", SOH, letter, channel % 100, ETX);
  // The buffer is made at least as long as the frame so that the copy stays in bounds when length
  // is under 7; the resize then brings it to exactly length bytes.
  std::vector<uint8_t> report(std::max(length, frame.size()), 0);
  // The frame's leading blank is the report id 0.
  for (size_t i = 1; i < frame.size(); ++i) report[i] = static_cast<uint8_t>(frame[i]);
  report.resize(length);
  return report;
}

void MuxLED(_muxbinder_if_& mux, int kind, int first, int last, Ui& ui) {
  for (int ch = first; ch <= last; ++ch) {
    const std::vector<uint8_t> report = LedReport(kind, ch, mux.OutputReportByteLength);
    int err = 0;
    if (mux.WriteHandle.WriteReport(report, &err) != static_cast<long>(report.size())) {
      ui.ErrorBox(plat::Format("Could not write to the USB device - Error %d", err));
    }
  }
}

// ---------------------------------------------------------------------------
// The assignment dialog

std::string AssignModel::Caption() const {
  return plat::Format("Assignment of OVIN USB Video Expansion Module (ZAR) - %s", kVersionText);
}

std::string AssignModel::StatusOf(const std::string& unitId) const {
  if (IndexOfMuxSN(modules_, unitId) >= 0) return kVerified;
  if (plat::EqualNoCase(unitId, kNoneAssigned)) return kNotApplicable;
  return kNotVerified;
}

void AssignModel::Open() {
  FindUSBdevice(kMuxProductString, &modules_, kMaxModules, ui_);
  for (int u = 0; u < 2; ++u) {
    id[u] = plat::Truncate(GetPrivateProfileString("USB", IdKey(u + 1), kNoneAssigned, kIni),
                           kUnit1IdChars);
    status[u] = StatusOf(id[u]);
  }
}

void AssignModel::Assign(int unit, int selection) {
  if (selection < 0) {
    ui_.ErrorBox("Need to select a valid USB ID");
    return;
  }
  if (static_cast<size_t>(selection) >= modules_.size()) {
    ui_.ErrorBox("Invalid selection");
    return;
  }
  // Only the model changes here; the INI file keeps the old ID until Ok.
  id[unit - 1] = modules_[static_cast<size_t>(selection)].SerialNumberString;
  status[unit - 1] = kVerified;
}

void AssignModel::Reset(int unit) {
  id[unit - 1] = kNoneAssigned;
  status[unit - 1] = kNotApplicable;
}

void AssignModel::Test(int unit) {
  const int index = IndexOfMuxSN(modules_, id[unit - 1]);
  if (index < 0) {
    ui_.ErrorBox("Unable to locate ZAR");
    return;
  }
  _muxbinder_if_ mux;
  if (!OpenUSBdevice(modules_, index, &mux, ui_)) {
    ui_.ErrorBox("Unable to find USB ZAR");
    return;
  }
  // Channels go in groups of four: g = 0 covers 1 to 4 and g = 3 covers 13 to 16. A group gets
  // four kind 2 commands, a pause, then four of kind 1, which makes 32 reports and 2 seconds of
  // pauses.
  for (int g = 0; g < 4; ++g) {
    MuxLED(mux, 2, 4 * g + 1, 4 * g + 4, ui_);
    ui_.Sleep(kLampPauseMs);
    MuxLED(mux, 1, 4 * g + 1, 4 * g + 4, ui_);
  }
  mux.Close();
}

bool AssignModel::Ok() {
  const std::string one = plat::Truncate(id[0], kUnit1IdChars);
  const std::string two = plat::Truncate(id[1], kUnit2IdChars);
  // Two equal IDs are refused before anything is written, except that both units may be left at
  // "None Assigned".
  if (plat::EqualNoCase(one, two) && !plat::EqualNoCase(one, kNoneAssigned)) {
    ui_.ErrorBox("Cannot assign both ZAR's to the same ID number!");
    return false;
  }
  // An ID that names a module found is saved in the module's own spelling:
  // the recorder's match counts case.
  const std::string* ids[2] = {&one, &two};
  for (int u = 0; u < 2; ++u) {
    const int index = IndexOfMuxSN(modules_, *ids[u]);
    const std::string value =
        index >= 0 ? modules_[static_cast<size_t>(index)].SerialNumberString : *ids[u];
    WritePrivateProfileString("USB", IdKey(u + 1), value.c_str(), kIni);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The terminal

size_t DeleteLine(std::string& text) {
  const size_t lf = text.find('\n');
  if (lf == std::string::npos) {
    text.clear();
  } else {
    text.erase(0, lf + 1);
  }
  return text.size();
}

Terminal::Terminal(Ui& ui, std::function<void()> changed)
    : ui_(ui), changed_(std::move(changed)), text_("\nNeed to connect to a QZ ZAR -") {}

Terminal::~Terminal() {
  StopReader();
  mux_.Close();
}

void Terminal::Append(std::string_view s) {
  {
    // The lock ends before changed_ runs: std::mutex is not recursive, so a callback that called
    // Text() inside it would deadlock.
    std::lock_guard lock(mu_);
    text_.append(s);
  }
  if (changed_) changed_();
}

void Terminal::Display(char c) {
  {
    // Trimming comes before the append, so the text may end above 990 characters: at 990 nothing
    // is dropped and an ETX adds seven more, giving 997. At 991 whole first lines go until it
    // fits.
    std::lock_guard lock(mu_);
    while (text_.size() > kTerminalKeep) DeleteLine(text_);
    if (c == SOH) {
      text_ += "<SOH>";
    } else if (c == ETX) {
      text_ += "<ETX>\r\n";
    } else {
      text_.push_back(c);
    }
  }
  if (changed_) changed_();
}

std::string Terminal::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

bool Terminal::Connect(int unit) {
  // One module at a time: a connection held before ends first.
  if (mux_.Valid || reader_.joinable()) Disconnect();
  const std::string unitId = GetPrivateProfileString("USB", IdKey(unit), kNoneAssigned, kIni);
  if (plat::EqualNoCase(unitId, kNoneAssigned)) {
    ui_.ErrorBox(plat::Format("No QZ ZAR Assigned to unit #%d", unit));
    return false;
  }
  FindUSBdevice(kMuxProductString, &modules_, kMaxModules, ui_);
  const int index = IndexOfMuxSN(modules_, unitId);
  if (index < 0) {
    ui_.ErrorBox("Unable to locate ZAR");
    return false;
  }
  if (!OpenUSBdevice(modules_, index, &mux_, ui_)) {
    ui_.ErrorBox("Unable to find USB ZAR");
    return false;
  }
  // The leading '-' joins the prompt's closing '-', so the text reads "--> Connected to ZAR".
  Append("-> Connected to ZAR\n");
  // Set before the thread starts, since Listen returns at once if it finds the flag false.
  listening_ = true;
  try {
    reader_ = std::thread([this] { Listen(); });
  } catch (...) {
    listening_ = false;
    mux_.Close();
    ui_.ErrorBox("Could not start USB Listener Thread");
    return false;
  }
  return true;
}

void Terminal::StopReader() {
  // The flag is cleared before the wait is cancelled, so the woken reader sees it and leaves its
  // loop; in the other order it could begin another wait of up to 500 ms.
  listening_ = false;
  mux_.ReadHandle.CancelWait();
  // The reader is joined before the handles close, so it never reads a
  // descriptor that was closed (or reused) under it.
  if (reader_.joinable()) reader_.join();
}

void Terminal::Disconnect() {
  {
    std::lock_guard lock(mu_);
    text_ = "ZAR Disconnected\nNeed to connect to a QZ ZAR -";
  }
  StopReader();
  mux_.Close();
  if (changed_) changed_();
}

void Terminal::Listen() {
  std::vector<uint8_t> buf(kReaderReportBytes);
  while (listening_) {
    size_t got = 0;
    const plat::HidRead r = mux_.ReadHandle.ReadReport(buf, kReaderWaitMs, &got);
    // A timeout or a cancelled wait is no error; going back to the loop test is how the reader
    // notices that listening_ was cleared.
    if (r == plat::HidRead::kTimeout || r == plat::HidRead::kCancelled) continue;
    if (r != plat::HidRead::kReport) break;  // the module went away
    for (size_t i = 0; i < got; ++i) {
      // Zeros are dropped, which removes the leading report id and the padding: 00 01 56 45 30 30
      // 03 shows as SOH, VE00 and ETX.
      if (buf[i] != 0) Display(static_cast<char>(buf[i]));
    }
  }
}

void Terminal::Send(char c) {
  // At least two bytes are allocated so that index 1 exists even when the output length is 0 or 1;
  // the resize then restores the device's length.
  std::vector<uint8_t> report(std::max<size_t>(mux_.OutputReportByteLength, 2), 0);
  report[1] = static_cast<uint8_t>(c);
  report.resize(mux_.OutputReportByteLength);
  int err = 0;
  if (mux_.WriteHandle.WriteReport(report, &err) != static_cast<long>(report.size())) {
    ui_.ErrorBox(plat::Format("Could not write to the USB device - Error %d", err));
  }
}

void Terminal::Key(char c) {
  if (!mux_.Valid) {
    ui_.ErrorBox("Need to connect with ZAR!");
    return;
  }
  Send(c);
  Display(c);
}

void Terminal::F1() {
  if (!mux_.Valid) {
    ui_.ErrorBox("Need to connect with ZAR!");
    return;
  }
  // The five characters SOH, A, M, 2 and ETX go out as five separate reports, each shown before it
  // is sent.
  for (char c : plat::Format("%cAM2%c", SOH, ETX)) {
    Display(c);
    Send(c);
  }
}

void Terminal::F2() {
  if (!mux_.Valid) {
    ui_.ErrorBox("Need to connect with ZAR!");
    return;
  }
  for (char c : plat::Format("%cAM1%c", SOH, ETX)) {
    Display(c);
    Send(c);
  }
}

}  // namespace muxbinder
