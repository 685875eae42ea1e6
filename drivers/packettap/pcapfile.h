// Capture files for the tests and benchmarks of the network monitor: frames
// written as an Ethernet capture file that PacketTap replays, and read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace packettap {

// Writes the frames, one record each, as a capture file of link type
// Ethernet; false when the file cannot be written.
bool WritePcapFile(const std::string& path, const std::vector<std::string>& frames);
// Reads every frame of a capture file (as captured); empty when it cannot.
std::vector<std::string> ReadPcapFile(const std::string& path);
// Calls frame(bytes, length) for every frame of the file, in order, as the
// capture library reads them; the number of frames, or -1 when the file
// cannot be read.
long ForEachPcapFrame(const std::string& path,
                      const std::function<void(const uint8_t*, size_t)>& frame);

}  // namespace packettap
