// A configurator under test: a temporary site whose program folder is the
// current folder (the working folder of the site files), the edited file
// C:\WINNT\REDURE.INI, a prompter that records what it was asked, and a
// writer that records every commit before writing it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "configurator/cfgmodel.h"
#include "configurator/ovin_config.h"
#include "platform/profile.h"
#include "testsupport/site_root.h"

namespace cfgtest {

class RecordingPrompter : public cfg::Prompter {
 public:
  void Show(const cfg::Message& m) override { shown.push_back(m); }
  bool Confirm(const cfg::Message& m) override {
    asked.push_back(m);
    return answer;
  }
  std::vector<cfg::Message> shown;
  std::vector<cfg::Message> asked;
  bool answer = false;
};

class CfgSite {
 public:
  explicit CfgSite(const std::string& redure, const std::string& configIni = "") {
    site_.WriteFile("C/WINNT/REDURE.INI", redure);
    if (!configIni.empty()) site_.WriteFile("C/WINNT/OVIN_CONFIG.INI", configIni);
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    EXPECT_EQ(chdir(site_.Host("C/BankOVIN_NT").c_str()), 0);
    cfg::InitConfigShell("C:\\WINNT\\REDURE.INI");
    cfg::SetPrompter(&prompter);
    cfg::SetCommitWriter([this](const std::vector<cfg::Edit>& edits) {
      commits.push_back(edits);
      return cfg::WriteEditsLocally(edits);
    });
  }
  ~CfgSite() {
    cfg::SetPrompter(nullptr);
    cfg::SetCommitWriter({});
  }
  const testsupport::TempSiteRoot& Site() const { return site_; }
  std::string Redure() const { return site_.ReadFile("C/WINNT/REDURE.INI"); }
  std::string Get(const std::string& section, const std::string& key, const std::string& file = "") const {
    return GetPrivateProfileString(section, key, "<missing>", file.empty() ? cfg::IniFile() : file);
  }
  void SetAdvanced(bool on) {
    site_.WriteFile("C/WINNT/OVIN_CONFIG.INI", std::string("[Config]\nAdvanced Menu=") + (on ? "1" : "0") + "\n");
  }
  // The edits of the last commit for one file and section, as "key=value".
  std::vector<std::string> LastEdits(const std::string& section, const std::string& file = "") const {
    std::vector<std::string> out;
    if (commits.empty()) return out;
    for (const cfg::Edit& e : commits.back())
      if (e.section == section && e.file == (file.empty() ? cfg::IniFile() : file))
        out.push_back(e.key + "=" + e.value);
    return out;
  }

  RecordingPrompter prompter;
  std::vector<std::vector<cfg::Edit>> commits;

 private:
  testsupport::TempSiteRoot site_;
};

}  // namespace cfgtest
