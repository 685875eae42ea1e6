// The byte stream of one answered modem call, and the wakeable signals a
// call's comm thread waits on beside it.
//
// The modem line hands each connected call one end of a stream socket pair
// (the line relays the other end to and from the modem), so the packet layer
// reads and writes a plain byte stream whatever the device is, and a hang-up
// reaches it as the end of the stream. Tests make a pair of their own and
// play the far end on the other half.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>

namespace plat {

// A manual-reset signal that a CallDataPort wait can watch: set until Reset.
// Set and Reset may be called from any thread.
class PollSignal {
 public:
  PollSignal();
  ~PollSignal();
  PollSignal(const PollSignal&) = delete;
  PollSignal& operator=(const PollSignal&) = delete;

  bool Ok() const { return fd_ >= 0; }
  void Set();
  void Reset();
  bool IsSet() const { return state_.load(); }

 private:
  friend class CallDataPort;
  std::mutex mu_;
  std::atomic<bool> state_{false};
  int fd_ = -1;
};

// What a CallDataPort::Wait saw.
inline constexpr unsigned kPortReadable = 1u;  // bytes to read, or the end of the stream
inline constexpr unsigned kPortError = 2u;     // the port is closed or poll failed
// Bit (kPortSignal0 << i): signal i of the list is set.
inline constexpr unsigned kPortSignal0 = 4u;

class CallDataPort {
 public:
  CallDataPort() = default;
  ~CallDataPort();
  CallDataPort(const CallDataPort&) = delete;
  CallDataPort& operator=(const CallDataPort&) = delete;

  // Two connected ends, non-blocking and not inherited by child programs.
  static bool MakePair(std::shared_ptr<CallDataPort>* a, std::shared_ptr<CallDataPort>* b);

  bool IsOpen() const;
  // Waits up to timeoutMs for bytes (when watchData is set) or any of the
  // signals; returns the bits of what is ready, 0 on time-out.
  unsigned Wait(uint32_t timeoutMs, bool watchData, std::initializer_list<PollSignal*> signals);
  // Reads what is queued without waiting: the count (0 at the end of the
  // stream), or -1 with the errno in *err (EAGAIN when nothing is queued).
  long Read(std::span<uint8_t> into, int* err);
  // Writes all of data within timeoutMs; false with the errno in *err
  // (ETIMEDOUT, EPIPE when the far end is gone, EBADF when closed).
  bool Write(std::span<const uint8_t> data, uint32_t timeoutMs, int* err);
  // Drops every byte queued for reading.
  void Purge();
  // The far end sees the end of the stream; the port stays usable for
  // nothing but Close.
  void Close();
  // The descriptor, for the platform layer's own poll loops (the modem
  // line's relay); -1 when closed.
  int Descriptor() const { return fd_.load(); }

 private:
  std::atomic<int> fd_{-1};
};

}  // namespace plat
