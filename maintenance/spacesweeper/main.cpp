// SpaceSweeper: one clean-up run of today's image drive (see sweeper.h).
// No arguments; the exit code of a run is always 0.
#include <string>
#include <vector>

#include "common/progusage.h"
#include "maintenance/spacesweeper/sweeper.h"

namespace {
constexpr char kUsage[] =
    "Usage: SpaceSweeper   (no arguments; the recorder starts it when [OvinFile]\n"
    "                       \"External Trash Removal\" is set)\n"
    "One clean-up run of today's image drive: deletes the event, lobby and teller days\n"
    "older than [OvinFile] \"EventDays\", \"LobbyDays\" and \"Max Teller Days\", then the\n"
    "oldest teller days while the drive has less free space than \"DaysUsage\" MB.\n"
    "Today's pictures are never deleted. Its log is [OvinFile] \"Check Image Log File\"\n"
    "(default C:\\IMG\\CheckImage.TXT).\n";
}  // namespace

int main(int argc, char** argv) {
  if (auto reply = RefuseArguments(std::vector<std::string>(argv + 1, argv + argc), "SpaceSweeper", kUsage))
    return WriteUsageReply(*reply);
  return sweeper::SpaceSweeperMain();
}
