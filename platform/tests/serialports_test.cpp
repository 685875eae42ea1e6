// The machine's serial lines from a fake sysfs tree, and what counts as a
// present device.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "platform/serial.h"
#include "platform/tests/fake_hidtree.h"
#include "testsupport/site_root.h"

namespace {

TEST(SerialPorts, ListsBackedLinesWithProductAndStableName) {
  testsupport::TempSiteRoot root;
  testsupport::FakeHidTree tree(root);
  tree.AddTty("ttyS0", 4);
  tree.AddTty("ttyS1", 0);  // a reserved slot without a UART
  tree.AddTty("ttyUSB0", -1, "FT232R USB UART", "usb-FTDI_FT232R_A1-if00-port0");
  tree.AddTty("tty1", -1);  // a virtual console
  const std::vector<plat::SerialPortInfo> ports = plat::ListSerialPorts();
  // Four entries go in and two come out, each with its node below the temporary root.
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].name, "ttyS0");
  EXPECT_EQ(ports[0].node, root.Host("dev/ttyS0"));
  EXPECT_EQ(ports[0].product, "");
  EXPECT_EQ(ports[0].byId, "");
  EXPECT_EQ(ports[1].name, "ttyUSB0");
  EXPECT_EQ(ports[1].product, "FT232R USB UART");
  EXPECT_EQ(ports[1].byId, root.Host("dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"));

  EXPECT_TRUE(plat::SerialDevicePresent(root.Host("dev/ttyS0"), ports));
  EXPECT_TRUE(plat::SerialDevicePresent(ports[1].byId, ports));
  EXPECT_FALSE(plat::SerialDevicePresent(root.Host("dev/ttyS1"), ports));  // a file nothing lists
  EXPECT_FALSE(plat::SerialDevicePresent(root.Host("dev/ttyS7"), ports));
  // A pseudo-terminal is not in the list passed in, yet it counts as present. Both ends stay open
  // until after the check, so the name still belongs to a live device.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char name[64] = {};
  ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
  EXPECT_TRUE(plat::SerialDevicePresent(name, ports));
  close(master);
  close(slave);
}

TEST(SerialPorts, AnUnreadableTreeListsNothing) {
  testsupport::TempSiteRoot root;
  // The place of the tree comes from host.ini. Pointing it at a missing folder keeps the lines of
  // the real machine out of the test and gives an empty list.
  WritePrivateProfileString("Serial", "Sysfs Root", root.Host("nothing").c_str(), root.Host("host.ini"));
  EXPECT_TRUE(plat::ListSerialPorts().empty());
}

TEST(SerialPorts, OpenRefusesAFileAndANonTerminal) {
  testsupport::TempSiteRoot root;
  root.WriteFile("plain", "data");
  plat::SerialPort port;
  // A regular file and a character device are refused alike: being a device node is not enough,
  // the descriptor must be a terminal. A refused open leaves the port closed.
  EXPECT_EQ(port.Open(root.Host("plain")), ENOTTY);
  EXPECT_EQ(port.Open("/dev/null"), ENOTTY);
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace
