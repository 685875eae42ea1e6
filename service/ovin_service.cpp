// OVIN_Service: the recorder service's process entry (`main`).
#include <string>
#include <vector>

#include "service/mainservice.h"
#include "service/ovinservice.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  SetServiceEngine(ServiceEngine{StartOvinService, StopOvinService});
  return ServiceProgramMain(args);
}
