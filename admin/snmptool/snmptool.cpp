/*
 * Carries out one command word against the SNMP agent's service and settings files, collecting the
 * output in a string and returning an exit status. SnmpToolMain picks the branch: the start type
 * is read or changed through OpenAgent, while SHOW and COMMUNITY also need a Reader, a snapshot of
 * the files, include directives and community lines reached from the main file. SetCommunity works
 * from that snapshot in a fixed order: it comments out lines in other files, writes the tool's own
 * file, adds the include and last reloads a running agent.
 */
#include "admin/snmptool/snmptool.h"

#include <cerrno>
#include <set>

#include "platform/dirsearch.h"
#include "platform/dynlib.h"
#include "platform/fileio.h"
#include "platform/hostini.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "platform/text.h"

namespace snmptool {

namespace {

// The refusal text in CheckCommunityName spells out 79, so the two must change together.
constexpr size_t kMaxCommunityLength = 79;
// The main file is depth 0 and Read gives up past depth 8, so an include chain of nine files is
// still read.
constexpr int kMaxIncludeDepth = 8;

const char kUsage[] = "Usage: SnmpTool [MANUAL|AUTO|COMMUNITY|SHOW|HELP|?] [CommunityName]";
const char kQueryStep[] = "In ReqQueryValueEx for Registry Key ";
// The trailing blank separates the step from the file path that ErrorBlock appends.
const char kDeleteStep[] = "In ReqDeleteValue for Registry Key ";
const char kSetStep[] = "In ReqSetValueEx for Registry Key ";
const char kUnknownFinal[] = "The SNMP Community is ????";
const char kNotSetFinal[] = "The SNMP Community can not be set.";
const char kOpenFailed[] = "Unable to Open Registry Information for read.";

// A process exit status keeps 8 bits, so 256 would reach the shell as 0, which means success. 5
// stays 5, while 0, 1060 and other codes outside 1..255 become 1; the result is never 0, and
// callers rely on that to recognise a failure.
int ExitStatusOf(uint32_t code) { return code >= 1 && code <= 255 ? static_cast<int>(code) : 1; }

void Line(std::string* out, std::string_view text) {
  out->append(text);
  out->push_back('\n');
}

// The fatal error: the step and its number. The caller ends with the result.
int ErrorHandler(std::string* out, std::string_view step, uint32_t code) {
  Line(out, step);
  Line(out, "Error number: " + std::to_string(code));
  return ExitStatusOf(code);
}

// The three lines of a community that could not be handled; the tool goes on.
void ErrorBlock(std::string* out, std::string_view step, const std::string& file,
                std::string_view value, uint32_t code, std::string_view final) {
  Line(out, std::string(step) + file + " Value \"" + std::string(value) + "\"");
  Line(out, "Error number: " + std::to_string(code));
  Line(out, final);
}

// Splits at blanks and tabs. The words are views into the line, so its text must outlive them. No
// word is ever empty, which lets ParseCommunityLine call front() on them; a blank line gives an
// empty list.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // After trailing blanks i equals start, and nothing is added.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Splits a file into lines (without their ends), remembering where each starts.
struct TextLines {
  // Views into the text given to SplitLines, valid only while that text lives unchanged.
  std::vector<std::string_view> lines;
  // Byte offsets into the same text, one for each entry of lines; CommentOut inserts its '#'
  // there.
  std::vector<size_t> starts;
};
// The text a, CR, LF, b gives the lines "a" and "b" with starts 0 and 3. A line end at the very
// end adds no empty line, because the loop stops once start reaches the size.
TextLines SplitLines(std::string_view text) {
  TextLines t;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only the view is shortened; the offsets still count the carriage return, so a rewrite keeps
    // it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    t.lines.push_back(line);
    t.starts.push_back(start);
    start = end + 1;
  }
  return t;
}

// "/etc/snmp/snmpd.conf" gives "/etc/snmp", "/x" gives "/" and a bare "snmpd.conf" gives ".", so
// the result is never empty and can be joined with a name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A relative include name counts from the folder of the including file: "extra.conf" named in
// /etc/snmp/snmpd.conf becomes /etc/snmp/extra.conf.
std::string Joined(const std::string& folder, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  return folder + "/" + std::string(name);
}

// The files of an includeDir: its names ending in ".conf", in name order.
std::vector<std::string> ConfFilesOf(const std::string& folder) {
  std::vector<std::string> files;
  for (const plat::FindData& f : plat::FindFiles(folder + "/*.conf")) {
    // The size test must come first: on a shorter name size() - 5 would wrap round to a huge
    // position and compare would throw.
    if (f.isDirectory || f.name.size() < 5 ||
        f.name.compare(f.name.size() - 5, 5, ".conf") != 0) {
      continue;
    }
    files.push_back(folder + "/" + f.name);
  }
  return files;
}

// The result of one walk through the settings. File and folder paths are compared as text, so each
// is stored in the joined form that AddInclude and SetCommunity later look up.
struct Reader {
  std::vector<Community> communities;
  std::vector<std::string> files;       // in reading order
  std::set<std::string> includedDirs;   // every includeDir seen
  std::set<std::string> includedFiles;  // every includeFile seen

  // Walks depth first: the communities of an included file enter the list at the place of its
  // include line, before those of later lines. A file that cannot be read is skipped without an
  // error.
  void Read(const std::string& file, int depth) {
    if (depth > kMaxIncludeDepth) return;
    for (const std::string& f : files) {
      if (f == file) return;  // read once, also when files include each other
    }
    const std::optional<std::string> text = plat::ReadWholeFile(file);
    if (!text) return;
    // Entered before its lines are handled, so an include that leads back here finds the file in
    // the list and stops.
    files.push_back(file);
    const TextLines t = SplitLines(*text);
    for (size_t i = 0; i < t.lines.size(); ++i) {
      const std::vector<std::string_view> w = Words(t.lines[i]);
      if (w.empty()) continue;
      Community c;
      if (ParseCommunityLine(t.lines[i], &c)) {
        c.file = file;
        // An index into the result of SplitLines; CommentOut splits the file again and uses it to
        // find the same line.
        c.line = i;
        communities.push_back(std::move(c));
        continue;
      }
      if (w.size() < 2) continue;
      if (plat::EqualNoCase(w[0], "includeFile")) {
        const std::string inc = Joined(FolderOf(file), w[1]);
        // Noted even if the file turns out unreadable, because AddInclude asks whether the
        // directive is present, not whether it led to a file.
        includedFiles.insert(inc);
        Read(inc, depth + 1);
      } else if (plat::EqualNoCase(w[0], "includeDir")) {
        // Trailing slashes are dropped below so that "conf.d/" compares equal to what FolderOf
        // gives for the tool's file; a lone "/" stays.
        std::string dir = Joined(FolderOf(file), w[1]);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        includedDirs.insert(dir);
        for (const std::string& inc : ConfFilesOf(dir)) Read(inc, depth + 1);
      }
    }
  }
};

// *readError is written only on failure, so callers set it to 0 first. On failure the returned
// Reader is empty.
Reader ReadSettings(int* readError) {
  Reader r;
  const std::string main = ConfigFile();
  // Read passes over unreadable files in silence, so the main file is tried here first to tell an
  // error from a configuration without communities.
  if (!plat::ReadWholeFile(main)) {
    if (readError != nullptr) *readError = errno != 0 ? errno : ENOENT;
    return r;
  }
  // The order here is the order of the output. Each later Read does nothing when an include has
  // already brought its file in.
  r.Read(main, 0);
  r.Read(FolderOf(main) + "/snmpd.local.conf", 0);
  // The tool's own file counts also before the main file includes it.
  r.Read(CommunityFile(), 0);
  return r;
}

// Opens the agent's service for a step; the fatal error's exit status, or 0.
int OpenAgent(std::string* out, plat::ServiceHandle* h) {
  plat::ServiceControl& sc = plat::GetServiceControl();
  if (const uint32_t err = sc.OpenManager(); err != plat::ERROR_SUCCESS) {
    return ErrorHandler(out, "In OpenScManager", err);
  }
  // Nothing to lock: the service manager serialises its own changes.
  const uint32_t err = sc.Open(ServiceUnit(), h);
  // Both codes mean that the unit name leads to no service, which is reported as a step of its
  // own, apart from a service that exists but does not open.
  if (err == plat::ERROR_SERVICE_DOES_NOT_EXIST || err == plat::ERROR_INVALID_NAME) {
    return ErrorHandler(out, "In GetServiceKeyName", err);
  }
  if (err != plat::ERROR_SUCCESS) return ErrorHandler(out, "In OpenService", err);
  return 0;
}

// The message knows two outcomes: whatever is not SERVICE_DEMAND_START is called Automatic, so a
// further start type would need its own wording.
int SetServiceStart(std::string* out, uint32_t startType) {
  plat::ServiceHandle h;
  if (const int status = OpenAgent(out, &h); status != 0) return status;
  if (const uint32_t err = plat::GetServiceControl().SetStartType(h, startType); err != 0) {
    return ErrorHandler(out, "In ChangeServiceConfig", err);
  }
  Line(out, std::string("Service \"") + kServiceDisplayName + "\" updated. Now " +
                (startType == plat::SERVICE_DEMAND_START ? "Manual" : "Automatic") + " Start.");
  return 0;
}

// Both queries finish before the first line is written, so a failure leaves only the error text
// and no half answer.
int ShowServiceStart(std::string* out) {
  plat::ServiceHandle h;
  if (const int status = OpenAgent(out, &h); status != 0) return status;
  plat::ServiceControl& sc = plat::GetServiceControl();
  uint32_t startType = 0;
  std::string program;
  if (const uint32_t err = sc.QueryStartType(h, &startType); err != 0) {
    return ErrorHandler(out, "In QueryServiceConfig", err);
  }
  if (const uint32_t err = sc.QueryProgramPath(h, &program); err != 0) {
    return ErrorHandler(out, "In QueryServiceConfig", err);
  }
  Line(out, std::string("Service \"") + kServiceDisplayName + "\" now " +
                StartTypeText(startType) + " Start.");
  Line(out, "Service Filename is \"" + program + "\"");
  return 0;
}

// Prints one line per declaration, not per name: "public" under both rocommunity and rocommunity6
// appears twice.
int ShowCommunity(std::string* out) {
  int readError = 0;
  const Reader r = ReadSettings(&readError);
  if (readError != 0) return ErrorHandler(out, kOpenFailed, static_cast<uint32_t>(readError));
  for (const Community& c : r.communities) {
    Line(out, "SNMP Community \"" + c.name + "\" is set to " + RightsText(c.rights));
  }
  return 0;
}

// Comments out the given lines of a file, keeping every other byte; 0 or an
// errno.
int CommentOut(const std::string& file, const std::vector<size_t>& lines) {
  // ELOOP stands for "this is a link" in the error block; on Linux the number shown is 40.
  if (plat::IsSymbolicLink(file)) return ELOOP;
  const std::optional<std::string> text = plat::ReadWholeFile(file);
  if (!text) return errno != 0 ? errno : EIO;
  const TextLines t = SplitLines(*text);
  std::string result;
  size_t copied = 0;
  for (size_t line : lines) {
    const size_t at = t.starts[line];
    result.append(*text, copied, at - copied);
    result.push_back('#');
    copied = at;
  }
  result.append(*text, copied, std::string::npos);
  // Cleared so that a failed write that sets no errno is reported as EIO and not with a number
  // left by an earlier call.
  errno = 0;
  if (!plat::WriteFileAtomic(file, result)) return errno != 0 ? errno : EIO;
  return 0;
}

// Adds the include of the tool's file to the main file unless one is there.
int AddInclude(const Reader& r) {
  const std::string own = CommunityFile();
  const std::string folder = FolderOf(own);
  // Decides the form of the directive. A name ending in ".conf" is found through includeDir, which
  // reads just such files; any other name needs an includeFile of its own.
  const bool byDir = own.size() > 5 && own.compare(own.size() - 5, 5, ".conf") == 0;
  if (r.includedFiles.count(own) != 0) return 0;
  if (byDir && r.includedDirs.count(folder) != 0) return 0;
  const std::string main = ConfigFile();
  if (plat::IsSymbolicLink(main)) return ELOOP;
  // Read afresh, because CommentOut may have rewritten the main file since the snapshot in r was
  // taken.
  std::optional<std::string> text = plat::ReadWholeFile(main);
  if (!text) return errno != 0 ? errno : EIO;
  // Without this an unterminated last line would run into the new directive and spoil both.
  if (!text->empty() && text->back() != '\n') text->push_back('\n');
  *text += (byDir ? "includeDir " + folder : "includeFile " + own) + "\n";
  errno = 0;
  if (!plat::WriteFileAtomic(main, *text)) return errno != 0 ? errno : EIO;
  return 0;
}

// Expects a name that CheckCommunityName has accepted, as it goes into the file unquoted. If the
// main file cannot be read, it ends before anything is changed. A failure in one file is reported
// and the remaining files are still handled.
int SetCommunity(std::string* out, const std::string& name) {
  int readError = 0;
  const Reader r = ReadSettings(&readError);
  if (readError != 0) return ErrorHandler(out, kOpenFailed, static_cast<uint32_t>(readError));
  const std::string own = CommunityFile();

  // Every file but the tool's own gets its community lines commented out, in
  // one rewrite per file; the tool's file is written anew below.
  for (const std::string& file : r.files) {
    // Keeps the reading order, so the line numbers of one file ascend as CommentOut requires, even
    // when an include stood between them.
    std::vector<const Community*> here;
    for (const Community& c : r.communities) {
      if (c.file == file) here.push_back(&c);
    }
    if (here.empty()) continue;
    int err = 0;
    // Lines of the tool's own file need no edit, since the write below replaces its whole content;
    // they are still listed as deleted.
    if (file != own) {
      std::vector<size_t> lines;
      for (const Community* c : here) lines.push_back(c->line);
      err = CommentOut(file, lines);
    }
    for (const Community* c : here) {
      if (err == 0) {
        Line(out, "Deleted SNMP Community \"" + c->name + "\"");
      } else {
        ErrorBlock(out, kDeleteStep, file, c->name, static_cast<uint32_t>(err), kUnknownFinal);
      }
    }
  }

  // The result is not looked at: a folder that is still missing makes the write below fail, and
  // that error is reported.
  plat::MakeDirectories(FolderOf(own), 0755);
  errno = 0;
  // The name is what grants read access to the agent, hence a file that only its owner can read.
  bool written = plat::WriteFileAtomic(own, "rocommunity " + name + " default\n",
                                       std::string(), 0600);
  int err = written ? plat::SetFileMode(own, 0600) : (errno != 0 ? errno : EIO);
  // The include comes after the file is written and its mode set, so a failure there leaves the
  // main file without a new directive.
  if (err == 0) err = AddInclude(r);
  if (err != 0) {
    ErrorBlock(out, kSetStep, own, name, static_cast<uint32_t>(err), kNotSetFinal);
    return 0;
  }
  Line(out, "The SNMP Community \"" + name + "\" added.");

  // A running agent takes the new list at once; a stopped one reads it at
  // its next start.
  plat::ServiceControl& sc = plat::GetServiceControl();
  plat::ServiceHandle h;
  uint32_t state = 0;
  // An agent that cannot be opened or queried is passed over without a message, as the files are
  // already in place. Only a failed reload of a running agent ends with an error status.
  if (sc.Open(ServiceUnit(), &h) == plat::ERROR_SUCCESS &&
      sc.QueryState(h, &state) == plat::ERROR_SUCCESS && state == plat::SERVICE_RUNNING) {
    if (const uint32_t e = sc.Reload(h); e != plat::ERROR_SUCCESS) {
      return ErrorHandler(out, "In ReloadService", e);
    }
  }
  return 0;
}

int Usage(std::string* out) {
  Line(out, std::string("SnmpTool ") + kVersionText);
  Line(out, kUsage);
  return 0;
}

}  // namespace

std::string ConfigFile() {
  return std::string(plat::TrimBlanks(
      plat::GetHostSetting("SNMP", "Config File", "/etc/snmp/snmpd.conf")));
}

std::string CommunityFile() {
  return std::string(plat::TrimBlanks(plat::GetHostSetting(
      "SNMP", "Community File", "/etc/snmp/snmpd.conf.d/ovin-communities.conf")));
}

// A setting that is blank after trimming also gives "snmpd", so the service manager is never asked
// for an empty name.
std::string ServiceUnit() {
  std::string unit(plat::TrimBlanks(plat::GetHostSetting("SNMP", "Service Unit", "snmpd")));
  return unit.empty() ? std::string("snmpd") : unit;
}

// The value is returned unchecked; SnmpToolMain puts it through CheckCommunityName just like a
// name from the command line.
std::string DefaultCommunity() {
  const std::string dir = plat::ProgramDirectory();
  if (dir.empty()) return kDefaultCommunity;
  return ::GetPrivateProfileString("General", "Default Community", kDefaultCommunity,
                                       dir + "/SnmpTool.INI");
}

// Fills only name and rights, and touches *out only when it returns true; Reader::Read adds file
// and line. In "com2sec -Cn ctx sec1 default gamma" the option takes two words, sec1 and default
// are skipped, and gamma is the name. Words after the name are ignored.
bool ParseCommunityLine(std::string_view line, Community* out) {
  const std::vector<std::string_view> w = Words(line);
  // This is also why a line that CommentOut has marked no longer counts on the next run.
  if (w.empty() || w[0].front() == '#') return false;
  uint32_t rights = 0;
  size_t skipWords = 0;  // plain words before the community
  if (plat::EqualNoCase(w[0], "rocommunity") || plat::EqualNoCase(w[0], "rocommunity6")) {
    rights = kReadOnly;
  } else if (plat::EqualNoCase(w[0], "rwcommunity") || plat::EqualNoCase(w[0], "rwcommunity6")) {
    rights = 8;
  } else if (plat::EqualNoCase(w[0], "com2sec") || plat::EqualNoCase(w[0], "com2sec6")) {
    skipWords = 2;  // security name, source
  } else {
    return false;
  }
  size_t i = 1;
  while (i < w.size()) {
    if (w[i].front() == '-') {
      // An option and its value (-Cn CONTEXT, -V VIEW).
      i += 2;
      continue;
    }
    if (skipWords > 0) {
      --skipWords;
      ++i;
      continue;
    }
    break;
  }
  // A keyword with nothing but options, or with too few words, declares no community.
  if (i >= w.size()) return false;
  out->name = std::string(w[i]);
  out->rights = rights;
  return true;
}

std::vector<Community> ListCommunities(int* readError) {
  return ReadSettings(readError).communities;
}

// The rules follow from how the name is written, as one bare word of a settings line: a blank
// would split it and a line end would start another directive.
std::string CheckCommunityName(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name.size() > kMaxCommunityLength) return "it is longer than 79 characters";
  // ParseCommunityLine would take such a word for an option and skip it together with the word
  // after it.
  if (name.front() == '-') return "it starts with '-'";
  for (char c : name) {
    // As unsigned, bytes from 0x80 up compare as 128 and more, so UTF-8 letters are refused; 0x21
    // to 0x7E pass this test.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return "it holds a blank or a character that is not printable";
    if (c == '#' || c == '"' || c == '\'' || c == '\\') {
      return "it holds '#', a quote or a backslash";
    }
  }
  if (plat::EqualNoCase(name, "public") || plat::EqualNoCase(name, "private")) {
    return "it is a well-known default community";
  }
  return {};
}

const char* StartTypeText(uint32_t startType) {
  switch (startType) {
    case 0: return "Boot";
    case 1: return "System";
    case 2: return "Automatic";
    case 3: return "Manual";
    case 4: return "Disabled";
    default: return "Unkown";
  }
}

const char* RightsText(uint32_t rights) {
  switch (rights) {
    case 1: return "NONE";
    case 2: return "NOTIFY";
    case 4: return "READ_ONLY";
    case 8: return "READ_WRITE";
    case 16: return "READ_CREATE";
    default: return "?????";
  }
}

// Appends to *out without clearing it. Words are matched without regard to case, and arguments
// beyond those a command uses are ignored.
int SnmpToolMain(const std::vector<std::string>& args, std::string* out) {
  if (args.empty()) return Usage(out);
  const std::string& word = args[0];
  if (plat::EqualNoCase(word, "AUTO") || plat::EqualNoCase(word, "AUTOMATIC")) {
    return SetServiceStart(out, plat::SERVICE_AUTO_START);
  }
  if (plat::EqualNoCase(word, "MANUAL")) return SetServiceStart(out, plat::SERVICE_DEMAND_START);
  if (plat::EqualNoCase(word, "SHOW")) {
    // The communities are listed only if the service could be queried, so a missing service ends
    // SHOW here.
    if (const int status = ShowServiceStart(out); status != 0) return status;
    return ShowCommunity(out);
  }
  if (plat::EqualNoCase(word, "COMMUNITY")) {
    // Only a missing argument selects the default; an empty one counts as given and is refused as
    // empty.
    const bool given = args.size() > 1;
    const std::string name = given ? args[1] : DefaultCommunity();
    if (const std::string why = CheckCommunityName(name); !why.empty()) {
      // The name is not echoed: it may hold a line end or control characters.
      Line(out, "Community name refused: " + why + ".");
      Usage(out);
      return 1;
    }
    Line(out, std::string(given ? "" : "No Community Specified. ") + "Setting Community to \"" +
                  name + "\"");
    return SetCommunity(out, name);
  }
  return Usage(out);
}

}  // namespace snmptool
