// A viewer's remote reboot (D,1) through the link interpreter, with the
// restart actions themselves: the reboot-and-update service is asked to
// start (a dry-run line, a fake systemctl answering the queries) and the
// machine is not restarted directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/profile.h"
#include "remotelink/tests/link_test_support.h"
#include "testsupport/env_guard.h"

namespace {

constexpr char kFakeSystemctl[] = R"(#!/bin/sh
case "$*" in
  *"-p Version"*) echo "Version=252"; exit 0 ;;
esac
printf 'ActiveState=inactive\nSubState=dead\nLoadState=loaded\n'
)";

class RemoteRebootTest : public linktest::LinkTest {};

TEST_F(RemoteRebootTest, ARemoteRebootStartsTheRebootService) {
  testsupport::EnvGuard dry("OVIN_POWER_DRYRUN");
  setenv("OVIN_POWER_DRYRUN", root_.Host("power.log").c_str(), 1);
  ASSERT_EQ(root_.WriteExecutable("systemctl.sh", kFakeSystemctl), 0);
  link_.Write("host.ini", "[Service]\r\nSystemctl=" + root_.Host("systemctl.sh") + "\r\n");
  link_.SetIni("Global", "Power Up", "1");

  linktest::LinkConn operatorConn;
  operatorConn.SetLevel(2, "SYSOP");
  EXPECT_EQ(operatorConn.Send("D,1").bytes, linktest::Ack());
  EXPECT_EQ(link_.Read("power.log"), "service-start RebootServer.service\n");
  EXPECT_TRUE(link_.power.Calls().empty());
  EXPECT_EQ(GetPrivateProfileString("Global", "Power Up", "", "REDURE.INI"), "0");

  // A guest may not.
  linktest::LinkConn guest;
  guest.SetLevel(1, "Guest");
  EXPECT_EQ(guest.Send("D,1").bytes, linktest::Nak());
  EXPECT_EQ(link_.Read("power.log"), "service-start RebootServer.service\n");
}

}  // namespace
