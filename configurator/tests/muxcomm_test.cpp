// The multiplexer port dialogs: what a fresh file shows and stores, the
// stored-text selection, the USB form and its question, and the checks that
// refuse a value with nothing written.
#include "configurator/muxcomm.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "configurator/tests/cfg_test_support.h"
#include "platform/hostini.h"
#include "platform/tests/fake_hidtree.h"

namespace {

using cfgtest::CfgSite;
using Keys = std::vector<std::string>;

// The major version decides which ports exist: 10 lists Com1 to Com8 and refuses USB names, while
// 11 lists Com1 to Com4, USB1 and USB2.
constexpr char kV10[] = "[Global]\nHVX Version=OVIN HVX V10.02\n";
constexpr char kV11[] = "[Global]\nHVX Version=OVIN HVX V11.00\n";

// A site whose machine has no serial lines, so what the dialogs list does not
// depend on the machine the tests run on.
class MuxSite : public CfgSite {
 public:
  // The base constructor has set up the site by the time these lines run. The two folders are
  // never created, so the search for serial lines finds nothing. Both settings must be in host.ini
  // before a test creates a dialog, because the port list is filled then.
  explicit MuxSite(const std::string& redure) : CfgSite(redure) {
    WritePrivateProfileString("Serial", "Sysfs Root", Site().Host("nosys").c_str(), plat::HostIniPath());
    WritePrivateProfileString("Serial", "Device Root", Site().Host("nodev").c_str(), plat::HostIniPath());
  }
};

// SelectStoredText first looks for an equal name without regard to case, then for an entry that
// begins with the stored text, and gives -1 when neither exists. The prefix search begins at the
// second entry and reaches the first one last, so "1" finds 19200 before 1200.
TEST(MuxComm, SelectStoredTextTable) {
  const std::vector<std::string> ports = {"Com1", "Com2", "Com3", "Com4", "USB1", "USB2"};
  const std::vector<std::string> baud = {"1200", "2400", "4800", "9600", "19200"};
  EXPECT_EQ(cfg::SelectStoredText(ports, "COM1"), 0);
  EXPECT_EQ(cfg::SelectStoredText(ports, "usb2"), 5);
  EXPECT_EQ(cfg::SelectStoredText(ports, ""), 1);  // every entry begins with ""
  // The stored text must be the beginning of an entry, not the other way round: Com1 is a prefix
  // of Com10, yet it is not chosen.
  EXPECT_EQ(cfg::SelectStoredText(ports, "Com10"), -1);
  EXPECT_EQ(cfg::SelectStoredText(baud, "1"), 4);  // the search starts at the second entry
  EXPECT_EQ(cfg::SelectStoredText(baud, "96"), 3);
  // An equal name wins over the prefix search.
  EXPECT_EQ(cfg::SelectStoredText({"Com1", "Com10", "Com11"}, "com1"), 0);
  // Valid numbers run from 1 to 255 without a leading zero, and the case of the letters does not
  // matter. The name need not be in the list.
  for (const char* ok : {"Com1", "COM255", "com9"}) EXPECT_TRUE(cfg::MuxPortNameValid(ok, 10)) << ok;
  for (const char* bad : {"Com0", "Com256", "Com01", "USB1", "/dev/sda", "", "Com"})
    EXPECT_FALSE(cfg::MuxPortNameValid(bad, 10)) << bad;
  // USB names need major version 11 and end at unit 2; with version 10 even USB1 is refused above.
  EXPECT_TRUE(cfg::MuxPortNameValid("usb2", 11));
  EXPECT_FALSE(cfg::MuxPortNameValid("USB3", 11));
}

// With no port section in the file, shows and stores the defaults of the primary and then of slave
// 2.
TEST(MuxComm, FreshPrimaryAndSlave) {
  MuxSite s(kV10);
  auto d = cfg::PriMuxComProc();
  EXPECT_EQ(d->Caption(), "Primary Mux Communication Configuration");
  cfg::Page& p = d->PageAt(0);
  EXPECT_EQ(p.F(cfg::kMuxPort).items.size(), 8u);
  EXPECT_EQ(p.F(cfg::kMuxPort).text, "Com1");
  EXPECT_EQ(p.F(cfg::kMuxBits).text, "8");
  EXPECT_EQ(p.F(cfg::kMuxBaud).text, "9600");
  EXPECT_EQ(p.F(cfg::kMuxParity).items[static_cast<size_t>(p.F(cfg::kMuxParity).selection)], "None");
  EXPECT_EQ(p.F(cfg::kMuxStop).selection, 0);
  EXPECT_TRUE(p.F(cfg::kMuxEnabled).checked);
  // The primary cannot be switched off: its box is checked but disabled, and the commit below has
  // no Enable Mux key. A slave starts switched off and does store that key.
  EXPECT_FALSE(p.F(cfg::kMuxEnabled).enabled);
  EXPECT_FALSE(p.F(cfg::kMuxUsbId).visible);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.LastEdits("PriMux"), (Keys{"Comm Port=Com1", "Byte Size=8", "Baud=9600", "Parity=0", "Stop Bits=0"}));

  // Selects the slave for the SlaveMuxComProc call that follows. Slave 2 defaults to Com4, slave 1
  // to Com3.
  cfg::SetDlgResult(2);
  auto slave = cfg::SlaveMuxComProc();
  EXPECT_EQ(slave->Caption(), "Slave #2 Mux Communication Configuration");
  EXPECT_FALSE(slave->PageAt(0).F(cfg::kMuxEnabled).checked);
  ASSERT_TRUE(slave->Apply(s.prompter).written);
  EXPECT_EQ(s.LastEdits("SlaveMux2"),
            (Keys{"Comm Port=Com4", "Byte Size=8", "Baud=9600", "Parity=0", "Stop Bits=0", "Enable Mux=0"}));
  EXPECT_TRUE(s.prompter.asked.empty());
}

// Loads stored texts that match an entry only loosely, then checks that a number without an entry
// is left alone on OK.
TEST(MuxComm, StoredTextsAndNumbersSelect) {
  struct Case {
    const char* port;
    const char* baud;
    std::string shownPort, shownBaud;
  };
  // An empty stored port is not the same as a missing one. Every entry begins with the empty text,
  // so the prefix search stops at its first candidate, Com2, while a missing key gives Com1.
  for (const Case& c : {Case{"COM1", "1", "Com1", "19200"}, Case{"usb2", "2400", "USB2", "2400"},
                        Case{"", "9600", "Com2", "9600"}}) {
    MuxSite s(std::string(kV11) + "[PriMux]\nComm Port=" + c.port + "\nBaud=" + c.baud + "\nParity=4\n");
    auto d = cfg::PriMuxComProc();
    EXPECT_EQ(d->PageAt(0).F(cfg::kMuxPort).text, c.shownPort) << c.port;
    EXPECT_EQ(d->PageAt(0).F(cfg::kMuxBaud).text, c.shownBaud) << c.baud;
    EXPECT_EQ(d->PageAt(0).F(cfg::kMuxParity).selection, -1);
  }
  // Parity 4 selects nothing and stays as stored.
  MuxSite s(std::string(kV11) + "[PriMux]\nComm Port=Com3\nParity=4\n");
  auto d = cfg::PriMuxComProc();
  ASSERT_TRUE(d->Apply(s.prompter).written);
  // Parity is absent from the commit because nothing is selected; writing the selection would have
  // replaced the stored 4 with -1.
  EXPECT_EQ(s.LastEdits("PriMux"), (Keys{"Comm Port=Com3", "Byte Size=8", "Baud=9600", "Stop Bits=0"}));
  EXPECT_EQ(s.Get("PriMux", "Parity"), "4");
}

// Follows one sheet through changes of port and three Applies: the ID unchanged, changed with the
// answer No, and changed with the answer Yes.
TEST(MuxComm, UsbFormAndItsQuestion) {
  MuxSite s(std::string(kV11) + "[USB]\nUnit 2 ID=QZ-0042\n");
  auto d = cfg::PriMuxComProc();
  cfg::Page& p = d->PageAt(0);
  p.Select(cfg::kMuxPort, 5);  // USB2
  EXPECT_FALSE(p.F(cfg::kMuxBits).enabled);
  EXPECT_FALSE(p.F(cfg::kMuxStop).enabled);
  EXPECT_TRUE(p.F(cfg::kMuxUsbId).visible);
  EXPECT_EQ(p.F(cfg::kMuxUsbLabel).text, "USB #2 ID");
  EXPECT_EQ(p.F(cfg::kMuxUsbId).text, "QZ-0042");
  // Choosing a serial port must undo the USB form, hiding the ID and enabling the line settings
  // again, before USB2 is chosen once more.
  p.Select(cfg::kMuxPort, 2);  // Com3
  EXPECT_FALSE(p.F(cfg::kMuxUsbId).visible);
  EXPECT_TRUE(p.F(cfg::kMuxBits).enabled);
  p.Select(cfg::kMuxPort, 5);

  // The same ID: no question, no [USB] key.
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_TRUE(s.prompter.asked.empty());
  EXPECT_TRUE(s.LastEdits("USB").empty());
  EXPECT_EQ(s.Get("PriMux", "Comm Port"), "USB2");

  // A change of case only still asks; No writes nothing and restores it.
  const std::string before = s.Redure();
  p.SetText(cfg::kMuxUsbId, "qz-0042");
  // This second edit shows that a No holds back the whole commit and restores only the ID. The 7
  // stays in its field and is written by the next Apply as Byte Size=7.
  p.SetText(cfg::kMuxBits, "7");
  s.prompter.answer = false;
  EXPECT_FALSE(d->Apply(s.prompter).written);
  ASSERT_EQ(s.prompter.asked.size(), 1u);
  EXPECT_EQ(s.prompter.asked[0].text, "Are you sure you want to change the USB ID?");
  EXPECT_EQ(s.prompter.asked[0].caption, "");
  EXPECT_EQ(p.F(cfg::kMuxUsbId).text, "QZ-0042");
  EXPECT_EQ(s.Redure(), before);

  p.SetText(cfg::kMuxUsbId, "QZ-0099");
  s.prompter.answer = true;
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.LastEdits("USB"), (Keys{"Unit 2 ID=QZ-0099"}));
  EXPECT_EQ(s.LastEdits("PriMux"), (Keys{"Comm Port=USB2", "Byte Size=7", "Baud=9600", "Parity=0", "Stop Bits=0"}));
  // Index 0 is the Comm Port edit. LastEdits filters by section and so cannot show how the [USB]
  // key is ordered among the [PriMux] keys; the raw commit can.
  EXPECT_EQ(s.commits.back()[1].section, "USB");  // after the port, before the line settings
}

// Each case changes one field of a fresh sheet and expects a single error box, no question and an
// unchanged file.
TEST(MuxComm, RefusedValuesWriteNothing) {
  struct Case {
    const char* ini;
    int field;
    const char* text;
    const char* message;
  };
  // The cases hold bare pointers into this string and longId, so both are named locals that
  // outlive the loop; c_str() of a temporary would dangle. The stored USB1 makes the dialog open
  // in the USB form, where the ID is checked.
  const std::string v11u = std::string(kV11) + "[PriMux]\nComm Port=USB1\n";
  const std::string longId(40, 'A');
  for (const Case& c : {Case{kV10, cfg::kMuxPort, "USB1", "Com Port Not Valid"},
                        Case{kV10, cfg::kMuxPort, "/dev/sda", "Com Port Not Valid"},
                        Case{kV10, cfg::kMuxPort, "", "Com Port Not Valid"},
                        Case{kV10, cfg::kMuxBits, "9", "Bits Per Byte Not Valid"},
                        Case{kV10, cfg::kMuxBits, "x", "Bits Per Byte Not Valid"},
                        Case{kV10, cfg::kMuxBaud, "0", "Baud Rate Not Valid"},
                        Case{kV10, cfg::kMuxBaud, "-9600", "Baud Rate Not Valid"},
                        Case{v11u.c_str(), cfg::kMuxUsbId, "", "USB ID Not Valid"},
                        Case{v11u.c_str(), cfg::kMuxUsbId, longId.c_str(), "USB ID Not Valid"}}) {
    MuxSite s(c.ini);
    const std::string before = s.Redure();
    auto d = cfg::PriMuxComProc();
    d->PageAt(0).SetText(c.field, c.text);
    EXPECT_FALSE(d->Apply(s.prompter).written) << c.text;
    ASSERT_EQ(s.prompter.shown.size(), 1u) << c.text;
    EXPECT_EQ(s.prompter.shown[0].text, c.message);
    EXPECT_EQ(s.prompter.shown[0].caption, "Error");
    EXPECT_EQ(s.Redure(), before);
    // An unusable ID is refused before the question about changing it, so the user is not asked to
    // confirm something that cannot be stored.
    EXPECT_TRUE(s.prompter.asked.empty());
  }
}

// Covers ports found on the machine, a port mapped in host.ini, a USB adapter that has no number
// yet, and finally a settings file that is not the local site's, where none of these may be used.
TEST(MuxComm, TheMachinesOwnPorts) {
  MuxSite s(kV10);
  // Has to come after MuxSite, whose constructor points both serial roots at folders that do not
  // exist; the lines added here are found in the site's own dev folder.
  testsupport::FakeHidTree tree(s.Site());
  tree.AddTty("ttyS0", 4);
  tree.AddTty("ttyS1", 0);
  tree.AddTty("ttyUSB0", -1, "FT232R USB UART", "usb-FTDI_A1-if00-port0");
  // A pseudo-terminal provides a real device for the mapped COM3. Both ends stay open to the end
  // of the test, because the device goes away with its master and the entry would no longer be
  // present.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char pty[64] = {};
  ASSERT_EQ(ttyname_r(slave, pty, sizeof pty), 0);
  WritePrivateProfileString("Serial", "COM3", pty, plat::HostIniPath());
  // All four devices share one descriptor, so only the product name can tell them apart. A longer
  // name that begins with "QZ Multiplexer HID" counts, while the shorter "QZ Multiplex" does not.
  const std::vector<uint8_t> desc = testsupport::VendorHidDescriptor(8);
  tree.Add(1, "QZ Multiplexer HID 2", "QZA1", desc);
  tree.Add(2, "Keyboard", "K1", desc);
  tree.Add(3, "QZ Multiplexer HID", "QZB2", desc);
  tree.Add(4, "QZ Multiplex", "QZC3", desc);
  EXPECT_EQ(cfg::UsbMultiplexerIds(), (Keys{"QZA1", "QZB2"}));

  const std::vector<cfg::MuxPortEntry> e = cfg::MuxPortEntries(10, true);
  // Eight fixed names plus the adapter. Having no number of its own, the adapter takes the first
  // one after the list, Com9, at index 8.
  ASSERT_EQ(e.size(), 9u);
  EXPECT_EQ(e[0].device, s.Site().Host("dev/ttyS0"));
  EXPECT_TRUE(e[0].present);
  EXPECT_FALSE(e[1].present);  // ttyS1 has no UART
  EXPECT_EQ(e[2].device, pty);
  EXPECT_TRUE(e[2].present);
  EXPECT_EQ(e[8].name, "Com9");
  // A filled newPath marks an entry that still needs a line in host.ini. It is the by-id link and
  // not ttyUSB0, since the kernel hands out ttyUSB numbers in the order adapters appear.
  EXPECT_EQ(e[8].newPath, s.Site().Host("dev/serial/by-id/usb-FTDI_A1-if00-port0"));
  // From major 11 the list ends at Com4: the adapter becomes Com5.
  const std::vector<cfg::MuxPortEntry> e11 = cfg::MuxPortEntries(11, true);
  EXPECT_EQ(e11.back().name, "Com5");

  cfg::SetDlgResult(1);
  auto d = cfg::SlaveMuxComProc();
  cfg::Page& p = d->PageAt(0);
  EXPECT_EQ(p.F(cfg::kMuxDevice).text, pty + std::string(" (present)"));  // slave 1 defaults to Com3
  p.Select(cfg::kMuxPort, 8);
  EXPECT_EQ(p.F(cfg::kMuxPort).text, "Com9");
  ASSERT_TRUE(d->Apply(s.prompter).written);
  // The mapping is part of the same commit as the port and comes first in it, so Com9 already
  // leads to a device when the section starts to name it.
  EXPECT_EQ(s.commits.back()[0], (cfg::Edit{plat::HostIniPath(), "Serial", "COM9", e[8].newPath}));
  EXPECT_EQ(GetPrivateProfileString("Serial", "COM9", "", plat::HostIniPath()), e[8].newPath);
  EXPECT_EQ(s.Get("SlaveMux1", "Comm Port"), "Com9");
  // Mapped now, the adapter is an ordinary entry.
  EXPECT_TRUE(cfg::MuxPortEntries(10, true)[8].newPath.empty());

  // A remote copy: plain names, no host.ini.
  s.Site().WriteFile("C/BankOVIN_NT/SITE.INI", kV10);
  // Editing another file than the site's REDURE.INI is what makes AtLocalSite false. The prompter
  // and the commit writer set by CfgSite stay in place.
  cfg::InitConfigShell("C:\\BankOVIN_NT\\SITE.INI");
  ASSERT_FALSE(cfg::AtLocalSite());
  EXPECT_EQ(cfg::MuxPortEntries(10, false).size(), 8u);
  auto r = cfg::PriMuxComProc();
  EXPECT_EQ(r->PageAt(0).F(cfg::kMuxPort).items.size(), 8u);
  // The multiplexers plugged in here say nothing about the machine the copy belongs to, so their
  // IDs are not offered.
  EXPECT_TRUE(r->PageAt(0).F(cfg::kMuxUsbId).items.empty());
  const std::string host = s.Site().ReadFile("host.ini");
  ASSERT_TRUE(r->Apply(s.prompter).written);
  // An Apply on a remote copy must leave this machine's port mappings alone, so host.ini is
  // compared as a whole.
  EXPECT_EQ(s.Site().ReadFile("host.ini"), host);
  close(master);
  close(slave);
}

}  // namespace
