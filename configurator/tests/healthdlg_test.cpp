// Monitor System Health: the hour in both forms, the checks that refuse
// with nothing written, and what OK stores.
#include "configurator/healthdlg.h"

#include <gtest/gtest.h>

#include "configurator/tests/cfg_test_support.h"

namespace {

using cfgtest::CfgSite;
using Keys = std::vector<std::string>;

// Checks the two conversion functions at their edges, then a load and save through the dialog.
// Hours 0 and 24 are both midnight, 12 AM, while 12 is noon, 12 PM; going back, 12 AM gives 0 and
// 12 PM stays 12.
TEST(Health, TwelveAndTwentyFourHourForms) {
  EXPECT_EQ(cfg::Change24to12(0).hour, 12);
  EXPECT_FALSE(cfg::Change24to12(24).pm);
  EXPECT_TRUE(cfg::Change24to12(12).pm);
  EXPECT_EQ(cfg::Change24to12(13).hour, 1);
  EXPECT_EQ(cfg::Change12to24(12, false), 0);
  EXPECT_EQ(cfg::Change12to24(12, true), 12);
  EXPECT_EQ(cfg::Change12to24(1, true), 13);
  EXPECT_EQ(cfg::Change12to24(11, false), 11);

  // One stored hour, what the 12-hour form makes of it, and what an OK without edits writes back.
  // A stored 24 does not survive the trip: it shows as 12 AM and is saved as 0.
  struct Case {
    const char* stored;  // PM Hour
    const char* shown;
    bool pm;
    const char* saved;
  };
  for (const Case& c : {Case{"0", "12", false, "0"}, Case{"24", "12", false, "0"}, Case{"12", "12", true, "12"},
                        Case{"13", "1", true, "13"}}) {
    // Each case gets its own site, so an hour saved by one case cannot be what the next one loads.
    // PM Format=12 makes the dialog open in the 12-hour form.
    CfgSite s(std::string("[Status Report]\nPM Format=12\nOp Mode=3\nPM Min=7\nPM Hour=") + c.stored + "\n");
    auto d = cfg::SystemHealthProc();
    cfg::Page& p = d->PageAt(0);
    EXPECT_EQ(p.F(cfg::kHealthHour).text, c.shown) << c.stored;
    EXPECT_EQ(p.F(cfg::kHealthPm).checked, c.pm) << c.stored;
    EXPECT_TRUE(p.F(cfg::kHealthAm).visible);
    EXPECT_FALSE(p.F(cfg::kHealth24Text).visible);
    ASSERT_TRUE(d->Apply(s.prompter).written);
    EXPECT_EQ(s.Get("Status Report", "PM Hour"), c.saved) << c.stored;
    EXPECT_EQ(s.Get("Status Report", "PM Min"), "07");
  }
}

// The file holds nothing but an Op Mode of 5, so the other values seen here are the dialog's
// defaults. The second half keeps using the same sheet after its Apply.
TEST(Health, FreshFileAndTheSwitches) {
  CfgSite s("[Status Report]\nOp Mode=5\n");
  auto d = cfg::SystemHealthProc();
  cfg::Page& p = d->PageAt(0);
  // A stored mode of 5 shows as the on-error choice, which has no use for an hour, and is written
  // back as 1.
  EXPECT_TRUE(p.F(cfg::kHealthOnError).checked);
  EXPECT_FALSE(p.F(cfg::kHealthHour).enabled);
  EXPECT_FALSE(p.F(cfg::kHealthMaxTimeouts).enabled);
  EXPECT_TRUE(p.F(cfg::kHealth24Text).visible);
  // Switching the reboot on and off again must not leave the suggested 32 behind: Max Timeouts is
  // stored as 0.
  p.SetChecked(cfg::kHealthMuxReboot, true);
  EXPECT_EQ(p.F(cfg::kHealthMaxTimeouts).text, "32");
  p.SetChecked(cfg::kHealthMuxReboot, false);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  // LastEdits keeps the order of the commit, so this pins both the keys of the section and their
  // sequence. Keys of other sections are filtered out and are read back from the file below.
  EXPECT_EQ(s.LastEdits("Status Report"), (Keys{"Check Dirty Bit Hours=1", "Debug SYSSENTINEL Task=0", "Op Mode=1",
                                                 "PM Format=24", "PM Hour=1", "PM Min=00"}));
  EXPECT_EQ(s.Get("OvinComm", "Max Timeouts"), "0");
  EXPECT_EQ(s.Get("Global", "SM Time"), "5");

  // 24 -> 12 -> a second 12 click changes nothing -> back to 24.
  p.SetChecked(cfg::kHealthEveryDay, true);
  EXPECT_TRUE(p.F(cfg::kHealthHour).enabled);
  p.SetText(cfg::kHealthHour, "15");
  p.SetChecked(cfg::kHealth12, true);
  EXPECT_EQ(p.F(cfg::kHealthHour).text, "3");
  EXPECT_TRUE(p.F(cfg::kHealthPm).checked);
  // The form is already 12-hour, so the hour must not be converted a second time. Change24to12
  // applied to the shown 3 would take it for 3 in the morning and lose the PM.
  p.SetChecked(cfg::kHealth12, true);
  EXPECT_EQ(p.F(cfg::kHealthHour).text, "3");
  // AM is set before going back so that 3 stays 3; with PM still checked the 24-hour form would
  // show 15.
  p.SetChecked(cfg::kHealthAm, true);
  p.SetChecked(cfg::kHealth24, true);
  EXPECT_EQ(p.F(cfg::kHealthHour).text, "3");
  // An hour that cannot be converted keeps the form from changing: the 24-hour button is checked
  // again and the 25 stays for the user to correct.
  p.SetText(cfg::kHealthHour, "25");
  p.SetChecked(cfg::kHealth12, true);
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_EQ(s.prompter.shown[0].text, "Hour Value Out of Range");
  EXPECT_TRUE(p.F(cfg::kHealth24).checked);
  EXPECT_EQ(p.F(cfg::kHealthHour).text, "25");
}

// Tries values just outside each range, then the 12-hour form, where the limit applies to the hour
// after conversion. The file is compared as a whole, so a key written before the failing check
// would show up.
TEST(Health, RefusedValuesWriteNothing) {
  struct Case {
    int field;
    const char* text;
    const char* message;
  };
  // Hour 24 is refused here although Change24to12 accepts it: a stored 24 can be loaded, but a
  // typed one cannot be saved.
  for (const Case& c : {Case{cfg::kHealthDirtyHours, "0", "Time Range for Check of Disk Structure Not Valid. Valid range 1-24"},
                        Case{cfg::kHealthDirtyHours, "25", "Time Range for Check of Disk Structure Not Valid. Valid range 1-24"},
                        Case{cfg::kHealthSmTime, "61", "Time Range for Minutes of Error Condition Not Valid. Valid range 1-60"},
                        Case{cfg::kHealthHour, "24", "Hour Value for Perform System Maintenance Out of Range"},
                        Case{cfg::kHealthMin, "60", "Minute Value for Perform System Maintenance Out of Range"}}) {
    CfgSite s("[Status Report]\nOp Mode=2\n");
    const std::string before = s.Redure();
    auto d = cfg::SystemHealthProc();
    d->PageAt(0).SetText(c.field, c.text);
    EXPECT_FALSE(d->Apply(s.prompter).written) << c.text;
    ASSERT_EQ(s.prompter.shown.size(), 1u);
    EXPECT_EQ(s.prompter.shown[0].text, c.message);
    EXPECT_EQ(s.Redure(), before);
  }
  // 12-hour form: PM hours from 12 up stay as typed, so 24 PM is 24, which
  // no day reaches; 13 PM is 13.
  CfgSite s("[Status Report]\nOp Mode=2\nPM Format=12\nPM Hour=13\n");
  const std::string before = s.Redure();
  auto d = cfg::SystemHealthProc();
  // The stored 13 opens as 1 PM. PM has to be checked for the two hours typed next to go through
  // the afternoon conversion.
  ASSERT_TRUE(d->PageAt(0).F(cfg::kHealthPm).checked);
  d->PageAt(0).SetText(cfg::kHealthHour, "24");
  EXPECT_FALSE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.Redure(), before);
  // The sheet can be applied again after a refusal. Change12to24 adds 12 to hours below 12 only,
  // so 13 PM is saved as 13 and not as 25.
  d->PageAt(0).SetText(cfg::kHealthHour, "13");
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("Status Report", "PM Hour"), "13");
}

}  // namespace
