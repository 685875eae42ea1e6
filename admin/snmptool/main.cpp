// SnmpTool: see snmptool.h.
#include <cstdio>
#include <string>
#include <vector>

#include "admin/snmptool/snmptool.h"

// Passes the words after the program name to SnmpToolMain, then writes the collected text, errors
// included, to stdout.
int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string out;
  const int status = snmptool::SnmpToolMain(args, &out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return status;
}
