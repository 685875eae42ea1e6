// Capture files for the tests and benchmarks of the network monitor: frames
// written as an Ethernet capture file that PacketTap replays, and read back.
#pragma once

#include <string>
#include <vector>

namespace packettap {

// Writes the frames, one record each, as a capture file of link type
// Ethernet; false when the file cannot be written.
bool WritePcapFile(const std::string& path, const std::vector<std::string>& frames);
// Reads every frame of a capture file (as captured); empty when it cannot.
std::vector<std::string> ReadPcapFile(const std::string& path);

}  // namespace packettap
