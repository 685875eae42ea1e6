/*
 * Carries framed, acknowledged packets over an answered modem call. InitTAPI opens a line and
 * hands it TAPICallBack; AnswerCall stores the data handler and lets offered calls be answered. A
 * connection sets bReading and tells the handler, and SetDecoder starts the comm thread, which
 * reads the port, delivers packets to the handler and writes queued packets and acknowledgements.
 * SendOvinModemData hands that thread one packet at a time and waits for its acknowledgement.
 * Process-wide state sits in one TapiState and a call's state in a shared CallContext; stopping
 * means clearing bReading and joining the thread without holding the state's mutex.
 */
#include "remotelink/tapimain.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/mainini.h"
#include "platform/calldata.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "remotelink/banklink.h"
#include "remotelink/tapiinfo.h"
#include "runtime/diagtask.h"
#include "runtime/recovery.h"

namespace {

constexpr char kTraceFile[] = "IO_Data.TXT";
constexpr uint16_t kErrorLevel = 3;
constexpr uint16_t kStatusLevel = 7;
constexpr size_t kReadChunk = 1024;
// Counts sends of one packet, the first included: after the fourth without an acknowledgement
// SendOvinModemData gives up. An acknowledged packet starts the count again.
constexpr int kMaxTries = 4;
// Outgoing sequence numbers run from 1 to 63 and then return to 1. IsServerPacket recognises the
// same range.
constexpr uint8_t kMaxSequence = 63;
constexpr uint32_t kWriteTimeoutMs = 5000;

// The receive machine's state; survives from one chunk to the next.
struct RxState {
  // A packet takes its data length plus 5 bytes. The length is one byte, so the longest packet is
  // 255 + 5 = 260 bytes and the buffer has to hold that many.
  std::array<uint8_t, kModemBufSize> buf{};
  size_t len = 0;
  bool STX_Rcvd = false;
  bool PktLenRcvd = false;
};

// What one byte did to the receive machine.
enum class RxStep { kDropped, kStored, kComplete };

// Collects a packet of start byte, sequence, length, data, end byte and checksum. With a length of
// 1 it reports completion at the sixth byte. It checks neither the end byte nor the checksum, and
// after kComplete the caller must reset the state before the next byte goes in.
RxStep StepRx(RxState& rx, uint8_t b) {
  if (!rx.STX_Rcvd) {
    // Outside a packet anything but a start byte is noise and is skipped. Inside one the same
    // value is ordinary content and is stored below.
    if (b != kModemStx) return RxStep::kDropped;
    rx.buf[0] = b;
    rx.len = 1;
    rx.STX_Rcvd = true;
    rx.PktLenRcvd = false;
    return RxStep::kStored;
  }
  rx.buf[rx.len++] = b;
  if (!rx.PktLenRcvd) {
    // The third byte is the length. From the next byte on, buf[2] can be used to tell where the
    // packet ends.
    if (rx.len == 3) rx.PktLenRcvd = true;
    return RxStep::kStored;
  }
  return rx.len == static_cast<size_t>(rx.buf[2]) + 5 ? RxStep::kComplete : RxStep::kStored;
}

// One call: its data port, the signals of its comm thread and the buffers the
// sender and the comm thread hand to each other. Shared by the comm thread,
// the sender and the telephony layer; the last one to let go frees it.
struct CallContext {
  // Empty until mylineGetCallID fills it on the comm thread; writers therefore test it before use.
  std::shared_ptr<plat::CallDataPort> port;

  // Guards the three flags below it and both outgoing buffers with outLen. cv wakes the sender
  // when ackRcvd, outBufEmpty or closed changes.
  std::mutex mu;
  std::condition_variable cv;
  bool ackRcvd = false;      // hAckRcvd
  bool outBufEmpty = true;   // hOutBufEmpty
  bool closed = false;       // the comm thread has ended
  std::array<uint8_t, kModemBufSize> ModemOutBuf{};
  size_t outLen = 0;
  std::array<uint8_t, kModemAckSize> OutAckBuf{};

  // These two wake the comm thread out of its wait on the port, which a condition variable could
  // not do. The flags above work in the other direction, towards the sender.
  plat::PollSignal hOutBufFull;
  plat::PollSignal hAckBuf;

  // Receive side: the comm thread only.
  RxState rx;
  std::chrono::steady_clock::time_point lastByte{};
  // The sequence of the last packet accepted, used to recognise a repeat; 0 until one has arrived.
  uint8_t OldRxSequence = 0;
  int32_t SequenceRepeats = 0;
  std::atomic<bool> LookForAck{false};
  // Atomic because the sender advances it while the receiving side compares acknowledgements with
  // it. A new context starts again at 1.
  std::atomic<uint8_t> TxSequence{1};
};

struct TapiState {
  // Guards call, commThread, line and szModemName; never held across a call
  // into the line or a join.
  std::mutex mu;
  std::shared_ptr<CallContext> call;
  std::thread commThread;
  std::shared_ptr<plat::ModemLine> line;
  std::string szModemName;

  // Keeps the comm thread's loop running. StopReader's exchange on it also decides which caller
  // joins the thread.
  std::atomic<bool> bReading{false};
  std::atomic<bool> bWaitForCall{false};
  std::atomic<bool> bGotcommhandle{false};
  std::atomic<bool> commRunning{false};
  std::atomic<uint32_t> dwDevId{0};
  // The stage the call last reached, set by TAPICallBack: 1 idle, 2 offered, 0x100 connected,
  // 0x4000 disconnected. Answering on a later ring depends on the 2.
  std::atomic<uint32_t> dwTAPIMsg{0};
  std::atomic<uint32_t> dwRingMode{0};
  std::atomic<uint32_t> dwRingCount{0};
  // The current call's handle, 0 for none. It stays set after a drop, because the idle message
  // still needs it for the deallocation.
  std::atomic<uint32_t> hCall{0};
  std::atomic<ModemDataHandler> ReadDataCallBack{nullptr};

  std::atomic<int32_t> RxPacketGood{0};
  std::atomic<int32_t> RxPacketBad{0};
  std::atomic<int32_t> TxPacketGood{0};
  std::atomic<int32_t> TxPacketBad{0};

  std::atomic<bool> PacketCapture{false};
  std::mutex traceMu;

  std::mutex timingMu;
  ModemTimings timings;
};

TapiState& S() {
  static TapiState s;
  return s;
}

ModemTimings Timings() {
  std::lock_guard lk(S().timingMu);
  return S().timings;
}

void Log(const std::string& text, uint16_t level) { LogAppError(text, level); }

void DebugLog(const std::string& text) {
  if (TAPIDebug.load()) Log(text, kStatusLevel);
}

// Hands out a counted reference taken under the lock, so the context stays alive for the caller
// even if the comm thread clears S().call a moment later. Line() works the same way.
std::shared_ptr<CallContext> CurrentCall() {
  std::lock_guard lk(S().mu);
  return S().call;
}

std::shared_ptr<plat::ModemLine> Line() {
  std::lock_guard lk(S().mu);
  return S().line;
}

// A packet's trace for "RX": the data of a login or account request after
// its first two bytes shows as '*'. Runs the receive machine on a copy of
// its state, so it knows where each byte of the chunk falls.
std::string MaskedRxTrace(const RxState& rx, const uint8_t* bytes, size_t count) {
  RxState sim;
  sim.len = rx.len;
  sim.STX_Rcvd = rx.STX_Rcvd;
  sim.PktLenRcvd = rx.PktLenRcvd;
  // The masking looks no further than the length, the type and the comma, at positions 2 to 4, so
  // the first five bytes are enough to copy.
  std::copy(rx.buf.begin(), rx.buf.begin() + std::min<size_t>(rx.len, 5), sim.buf.begin());
  std::string masked(reinterpret_cast<const char*>(bytes), count);
  for (size_t i = 0; i < count; ++i) {
    const bool inPacket = sim.STX_Rcvd && sim.PktLenRcvd;
    const size_t pos = sim.len;  // where this byte goes
    const uint8_t length = sim.buf[2];
    // Data starts at position 3, so its first two bytes stay readable and masking begins at 5.
    // With a length of 10, positions 5 to 12 are hidden, while the end byte at 13 and the checksum
    // at 14 are shown. inPacket is needed because the buffer still holds the previous packet's
    // bytes between packets.
    const bool secret = inPacket && pos >= 5 && pos < 3u + length &&
                        (sim.buf[3] == 'A' || sim.buf[3] == 'P') && sim.buf[4] == ',';
    if (secret) masked[i] = '*';
    // Stepped after the decision, since the position is the length before this byte is stored.
    const RxStep step = StepRx(sim, bytes[i]);
    if (step == RxStep::kComplete) {
      sim.STX_Rcvd = false;
      sim.PktLenRcvd = false;
      sim.len = 0;
    }
  }
  return masked;
}

// Tests a six-byte acknowledgement: the sequence must be the given one and the sixth byte the sum
// of the first five, modulo 256. Matching the sequence keeps a late acknowledgement of an earlier
// packet from releasing the current one.
bool IsAckOf(std::span<const uint8_t> packet, uint8_t txSequence) {
  if (packet.size() < kModemAckSize) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < 5; ++i) sum = static_cast<uint8_t>(sum + packet[i]);
  return packet[1] == txSequence && packet[3] == kModemAck && sum == packet[5];
}

// Fills the call's acknowledgement slot and wakes the comm thread, which does the writing. There
// is one slot, so a newer acknowledgement replaces one not yet taken.
void QueueAck(CallContext& ctx, uint8_t sequence) {
  {
    std::lock_guard lk(ctx.mu);
    ctx.OutAckBuf = {kModemStx, sequence, 0x01, kModemAck, kModemEtx, 0};
    AddCS(ctx.OutAckBuf);
  }
  ctx.hAckBuf.Set();
}

// A complete packet (in ctx.rx) handled.
void HandlePacket(CallContext& ctx) {
  TapiState& s = S();
  const std::span<const uint8_t> pkt(ctx.rx.buf.data(), ctx.rx.len);
  // While an acknowledgement is awaited, a packet numbered 1 to 63 is considered for that purpose
  // alone. If it does not match, it is dropped here, neither acknowledged nor passed to the
  // handler.
  if (ctx.LookForAck.load() && IsServerPacket(pkt)) {
    AddDebug("Look for Ack", nullptr, 0);
    if (IsAckOf(pkt, ctx.TxSequence.load())) {
      AddDebug("Ack", nullptr, 0);
      {
        // The flag is set under the mutex so that the sender cannot test it, miss the change and
        // then go to sleep.
        std::lock_guard lk(ctx.mu);
        ctx.ackRcvd = true;
      }
      ctx.cv.notify_all();
      ctx.LookForAck = false;
    }
    return;
  }
  std::string data;
  uint8_t seq = 0;
  bool last = false;
  // A damaged packet is counted but not acknowledged, which leaves it to the other side to send it
  // again.
  if (!GoodMsg(pkt, &data, &seq, &last)) {
    ++s.RxPacketBad;
    return;
  }
  // Exactly an acknowledgement while none is awaited: a late copy of one
  // for a packet sent twice. It is no request.
  if (data.size() == 1 && static_cast<uint8_t>(data[0]) == kModemAck && last) return;
  // Comes before the test for repeats on purpose: a repeat suggests that the earlier
  // acknowledgement did not arrive, so it has to be answered again even though its data is not
  // delivered twice.
  QueueAck(ctx, seq);
  if (seq == ctx.OldRxSequence) {
    // The 20th repeat in a row forgets the old sequence, so the next packet with that nonzero
    // number is delivered as new.
    if (++ctx.SequenceRepeats > 19) ctx.OldRxSequence = 0;
    return;
  }
  ctx.SequenceRepeats = 0;
  ctx.OldRxSequence = seq;
  const std::string shown = LinkRequestForTrace(data);
  AddDebug("GM", reinterpret_cast<const uint8_t*>(shown.data()), shown.size());
  // Code 1 means data; TAPICallBack uses 2 for connected and 3 for disconnected. The handler runs
  // on the thread that feeds the bytes, normally the comm thread, so the acknowledgement queued
  // above goes out after it returns. Waiting in SendOvinModemData from here would time out, since
  // the same thread has to take the packet.
  if (ModemDataHandler h = s.ReadDataCallBack.load())
    h(1, data.data(), static_cast<uint32_t>(data.size()));
  ++s.RxPacketGood;
}

void ProcessBytes(CallContext& ctx, const uint8_t* bytes, size_t count) {
  if (S().PacketCapture.load()) {
    // Made before the loop changes ctx.rx, as the masking has to start from the state at the
    // beginning of the chunk.
    const std::string shown = MaskedRxTrace(ctx.rx, bytes, count);
    AddDebug("RX", reinterpret_cast<const uint8_t*>(shown.data()), shown.size());
  }
  ctx.lastByte = std::chrono::steady_clock::now();
  for (size_t i = 0; i < count; ++i) {
    if (StepRx(ctx.rx, bytes[i]) != RxStep::kComplete) continue;
    HandlePacket(ctx);
    // Reset after the handling, because HandlePacket takes the packet's size from rx.len. One
    // chunk may hold several packets, and the next byte then starts a new search.
    ctx.rx.STX_Rcvd = false;
    ctx.rx.PktLenRcvd = false;
    ctx.rx.len = 0;
  }
}

bool WriteOn(CallContext& ctx, const uint8_t* bytes, size_t count) {
  if (!ctx.port || !ctx.port->IsOpen()) return false;
  int err = 0;
  if (ctx.port->Write(std::span<const uint8_t>(bytes, count), kWriteTimeoutMs, &err)) return true;
  locProcessCommError(err);
  return false;
}

// The comm thread of one call.
void ImsgThread(std::shared_ptr<CallContext> ctx) {
  TapiState& s = S();
  // mylineGetCallID looks the context up in the shared state, so SetDecoder must have stored it
  // there before this thread gets this far.
  if (mylineGetCallID() != 0) {
    Log("Error getting modem handle for data transfer", kErrorLevel);
    // A call nobody can serve is dropped rather than left up.
    if (auto line = Line(); line && s.hCall.load()) line->Drop(s.hCall.load());
  } else {
    // No purge at the start: the line hands over the call's stream from its
    // first byte, and a request the viewer sent at once is no junk.
    plat::CallDataPort& port = *ctx->port;
    std::array<uint8_t, kReadChunk> buf{};
    bool streamEnded = false;
    while (s.bReading.load()) {
      const ModemTimings t = Timings();
      // The order of the two signals fixes their result bits: hAckBuf answers as kPortSignal0 and
      // hOutBufFull as the next bit. The time limit lets the loop notice a cleared bReading
      // without any traffic.
      const unsigned r = port.Wait(t.pollMs, !streamEnded, {&ctx->hAckBuf, &ctx->hOutBufFull});
      if (r & (plat::kPortReadable | plat::kPortError)) {
        int err = 0;
        const long n = (r & plat::kPortError) ? -1 : port.Read(buf, &err);
        if (n > 0) {
          ProcessBytes(*ctx, buf.data(), static_cast<size_t>(n));
        } else if (n == 0 || (r & plat::kPortError)) {
          // The line hung up: nothing more comes; the disconnection ends us.
          streamEnded = true;
        } else if (err != EAGAIN) {
          locProcessCommError(err);
          // An interrupted read is logged but reading goes on; other errors end the stream. The
          // loop itself keeps running until bReading is cleared.
          if (err != EINTR) streamEnded = true;
        }
      } else if (r & plat::kPortSignal0) {
        std::array<uint8_t, kModemAckSize> ack;
        {
          std::lock_guard lk(ctx->mu);
          // Copied and reset under the lock, then written without it, so a slow port does not hold
          // up those who need the mutex.
          ack = ctx->OutAckBuf;
          ctx->hAckBuf.Reset();
        }
        AddDebug("TX", ack.data(), ack.size());
        WriteOn(*ctx, ack.data(), ack.size());
      } else if (r & (plat::kPortSignal0 << 1)) {
        std::array<uint8_t, kModemBufSize> pkt;
        size_t len = 0;
        {
          std::lock_guard lk(ctx->mu);
          // Tested again under the lock: after a time-out the sender may have taken the buffer
          // back since the wait returned. len then stays 0 and nothing is written.
          if (ctx->hOutBufFull.IsSet()) {
            pkt = ctx->ModemOutBuf;
            len = ctx->outLen;
            ctx->hOutBufFull.Reset();
          }
        }
        if (len > 0) {
          AddDebug("TX", pkt.data(), len);
          // Set before the write, because the answer may arrive as soon as the bytes are out.
          ctx->LookForAck = true;
          WriteOn(*ctx, pkt.data(), len);
          {
            std::lock_guard lk(ctx->mu);
            // Given back after the write and not after the copy, so a resend does not queue up
            // behind a write still in progress.
            ctx->outBufEmpty = true;
          }
          ctx->cv.notify_all();
        }
      }
      // A packet whose length promised more than came is given up, so that a
      // resend is read whole.
      if (ctx->rx.STX_Rcvd &&
          std::chrono::steady_clock::now() - ctx->lastByte > std::chrono::milliseconds(t.stallMs)) {
        ctx->rx.STX_Rcvd = false;
        ctx->rx.PktLenRcvd = false;
        ctx->rx.len = 0;
      }
    }
    port.Purge();
  }
  {
    std::lock_guard lk(ctx->mu);
    // Ends a sender's wait at once instead of letting it run to its time limit.
    ctx->closed = true;
  }
  ctx->cv.notify_all();
  {
    std::lock_guard lk(s.mu);
    // Compared first so that a different context stored in the meantime is left alone.
    if (s.call == ctx) s.call.reset();
  }
  if (ctx->port) ctx->port->Close();
  s.bGotcommhandle = false;
  // Cleared last, so once ModemCommThreadRunning turns false for this thread its port has been
  // closed.
  s.commRunning = false;
}

// Clears bReading; the one who cleared it joins the comm thread.
void StopReader() {
  TapiState& s = S();
  std::thread t;
  {
    std::lock_guard lk(s.mu);
    // A second caller finds the flag already cleared and returns, possibly before the thread has
    // ended.
    if (!s.bReading.exchange(false)) return;
    t = std::move(s.commThread);
  }
  // Joined without the mutex, because the comm thread locks it on its way out and would otherwise
  // wait for us. For the same reason of waiting on itself, the comm thread must not come here, for
  // instance through a handler that calls EndCall.
  if (t.joinable()) t.join();
}

// A negative ring means the call is answered as soon as it is offered, and the log text then names
// no ring.
void AnswerNow(int ring) {
  TapiState& s = S();
  auto line = Line();
  const int32_t r = line ? line->Answer(s.hCall.load()) : plat::tapi::LINEERR_INVALLINEHANDLE;
  // TAPI's asynchronous calls return a positive request number when accepted and a negative code
  // on failure.
  if (r >= 0) return;
  if (ring < 0)
    Log(plat::Format("Error: %s on lineAnswer.", FormatLineError(r).c_str()), kErrorLevel);
  else
    Log(plat::Format("Error: %s on lineAnswer, Ring %d.", FormatLineError(r).c_str(), ring),
        kErrorLevel);
}

void ZeroCounters() {
  TapiState& s = S();
  s.RxPacketGood = 0;
  s.RxPacketBad = 0;
  s.TxPacketGood = 0;
  s.TxPacketBad = 0;
}

// Shuts a line down that is no longer (or not yet) the layer's.
void ShutdownLine(const std::shared_ptr<plat::ModemLine>& line) {
  {
    std::lock_guard lk(S().mu);
    // Withdrawn just if it is still the current line, and shut down after the lock is released.
    if (S().line == line) S().line.reset();
  }
  if (line) line->Shutdown();
}

}  // namespace

// ---------------------------------------------------------------------------
// Packets

void AddCS(std::span<uint8_t> packet) {
  if (packet.empty()) return;
  uint8_t sum = 0;
  // The sum keeps its low eight bits: 0x80 + 0x90 is 0x110 and is stored as 0x10. Writing the
  // bound as i + 1 leaves out the checksum's own place.
  for (size_t i = 0; i + 1 < packet.size(); ++i) sum = static_cast<uint8_t>(sum + packet[i]);
  packet.back() = sum;
}

// Splits a packet and checks it. A length of 2 needs 7 bytes: data at 3 and 4, the end byte at 5
// and the sum at 6. The results are filled in before the checksum is tested, so they count only
// when true is returned.
bool GoodMsg(std::span<const uint8_t> packet, std::string* data, uint8_t* sequence, bool* last) {
  if (packet.size() < 5) return false;
  const size_t length = packet[2];
  if (packet.size() != length + 5) return false;
  data->assign(reinterpret_cast<const char*>(packet.data()) + 3, length);
  *sequence = packet[1];
  *last = packet[3 + length] == kModemEtx;
  uint8_t sum = 0;
  for (size_t i = 0; i < length + 4; ++i) sum = static_cast<uint8_t>(sum + packet[i]);
  return sum == packet[4 + length];
}

bool AckRcvd(std::span<const uint8_t> packet) {
  auto ctx = CurrentCall();
  return ctx && IsAckOf(packet, ctx->TxSequence.load());
}

bool IsServerPacket(std::span<const uint8_t> packet) {
  return packet.size() > 1 && packet[1] >= 1 && packet[1] <= kMaxSequence;
}

void SendAckPacket(uint8_t sequence) {
  if (auto ctx = CurrentCall()) QueueAck(*ctx, sequence);
}

void locProcessBytes(const uint8_t* bytes, size_t count) {
  if (auto ctx = CurrentCall()) ProcessBytes(*ctx, bytes, count);
}

// Sends the data in pieces, each waiting for its acknowledgement before the next. A length of
// twice kModemMaxData plus one makes three packets: two ending in kModemEtb and the last in
// kModemEtx. It blocks the caller, and calls for one connection must not overlap, because they
// share the buffer, the flag and the sequence. False can come after earlier pieces have already
// arrived.
bool SendOvinModemData(const char* data, uint32_t length) {
  if (length == 0) return true;
  TapiState& s = S();
  auto ctx = CurrentCall();
  if (!ctx) return false;
  const ModemTimings t = Timings();
  uint32_t offset = 0;
  int tries = 0;
  while (offset < length) {
    std::unique_lock lk(ctx->mu);
    if (!ctx->cv.wait_for(lk, std::chrono::milliseconds(t.outBufWaitMs),
                          [&] { return ctx->outBufEmpty || ctx->closed; }) ||
        ctx->closed)
      return false;
    const uint32_t n = std::min<uint32_t>(kModemMaxData, length - offset);
    // Advanced only after an acknowledgement, so a resend carries the same number and the receiver
    // can tell it from new data.
    const uint8_t seq = ctx->TxSequence.load();
    auto& out = ctx->ModemOutBuf;
    out[0] = kModemStx;
    out[1] = seq;
    out[2] = static_cast<uint8_t>(n);
    std::copy(data + offset, data + offset + n, out.begin() + 3);
    out[3 + n] = offset + n == length ? kModemEtx : kModemEtb;
    ctx->outLen = n + 5;
    AddCS(std::span<uint8_t>(out.data(), ctx->outLen));
    // Cleared before the packet is handed over, so an acknowledgement from an earlier attempt
    // cannot count for this one.
    ctx->ackRcvd = false;
    ctx->outBufEmpty = false;
    ctx->hOutBufFull.Set();
    // The wait also ends when the call closes, hence the second look at ackRcvd.
    const bool acked = ctx->cv.wait_for(lk, std::chrono::milliseconds(t.ackWaitMs),
                                        [&] { return ctx->ackRcvd || ctx->closed; }) &&
                       ctx->ackRcvd;
    if (acked) {
      ++s.TxPacketGood;
      tries = 0;
      ctx->TxSequence = seq >= kMaxSequence ? 1 : static_cast<uint8_t>(seq + 1);
      offset += n;
      continue;
    }
    if (ctx->closed) return false;
    ++s.TxPacketBad;
    // Not yet taken by the comm thread: the buffer is ours again.
    if (ctx->hOutBufFull.IsSet()) {
      ctx->hOutBufFull.Reset();
      ctx->outBufEmpty = true;
    }
    if (++tries >= kMaxTries) return false;
  }
  return true;
}

// Wakes a blocked sender, whose call then returns false. closed is not cleared again, so later
// sends on this context fail too; the comm thread goes on, as it follows bReading.
void AbortModemSend() {
  auto ctx = CurrentCall();
  if (!ctx) return;
  {
    std::lock_guard lk(ctx->mu);
    ctx->closed = true;
  }
  ctx->cv.notify_all();
}

// Starts the comm thread for a new call. bReading must already be set, as TAPICallBack does on
// connection, or the thread's loop ends before its first read.
bool SetDecoder(int mode) {
  if (mode != 1) return false;
  TapiState& s = S();
  auto ctx = std::make_shared<CallContext>();
  if (!ctx->hAckBuf.Ok() || !ctx->hOutBufFull.Ok()) {
    Log("Error creating READ thread", kErrorLevel);
    return false;
  }
  std::thread previous;
  {
    std::lock_guard lk(s.mu);
    previous = std::move(s.commThread);
  }
  // An earlier thread must be joined before commThread is assigned again, since assigning to a
  // joinable std::thread terminates the program. The mutex is free meanwhile because that thread
  // needs it to finish.
  if (previous.joinable()) previous.join();
  std::lock_guard lk(s.mu);
  // Stored under the lock that is held until the thread object is in place, so the new thread
  // finds its context when it looks.
  s.call = ctx;
  s.commRunning = true;
  try {
    s.commThread = std::thread(ImsgThread, ctx);
  } catch (const std::system_error&) {
    s.call.reset();
    s.commRunning = false;
    Log("Error creating READ thread", kErrorLevel);
    return false;
  }
  return true;
}

bool WriteModemData(const uint8_t* bytes, size_t count) {
  auto ctx = CurrentCall();
  return ctx && WriteOn(*ctx, bytes, count);
}

void locProcessCommError(int error) {
  // An error of 0, or EBADF for a descriptor no longer open, is not logged.
  if (error == EBADF || error == 0) return;
  Log(plat::Format("TAPI Comm Error %ld Read/Write File Error %ld", 0L, static_cast<long>(error)),
      kErrorLevel);
}

void GetModemStats(_modemstats* rec, bool reset) {
  // The reset comes first, so a caller asking for both gets the zeroed counters. With a null rec
  // it just resets.
  if (reset) ZeroCounters();
  if (!rec) return;
  TapiState& s = S();
  rec->RxPacketGood = s.RxPacketGood.load();
  rec->RxPacketBad = s.RxPacketBad.load();
  rec->TxPacketGood = s.TxPacketGood.load();
  rec->TxPacketBad = s.TxPacketBad.load();
}

bool ModemPacketCapture(int value) {
  // A negative value only asks for the setting, 0 turns capture off and a positive value turns it
  // on.
  if (value >= 0) S().PacketCapture = value > 0;
  return S().PacketCapture.load();
}

std::string ModemTraceBytes(const uint8_t* bytes, size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    // Bytes from 0x20 to 0x7A are shown as they are and the rest in hexadecimal: 0x41 0x02 0x7B
    // becomes "Ax/02x/7B".
    if (b >= 0x20 && b <= 0x7A)
      out.push_back(static_cast<char>(b));
    else
      out += plat::Format("x/%02X", b);
  }
  return out;
}

// Appends one line of tick count, label and bytes to the trace file, and does nothing while
// capture is off. Without bytes just the label is written.
void AddDebug(std::string_view label, const uint8_t* bytes, size_t count) {
  if (!S().PacketCapture.load()) return;
  std::string line = plat::Format("%ld:", static_cast<long>(plat::GetTickCount()));
  line.append(label);
  if (bytes) line += ModemTraceBytes(bytes, count);
  line += "\r\n";
  // The sender's and the comm thread's lines go to one file, and the lock keeps them whole.
  std::lock_guard lk(S().traceMu);
  plat::AppendToFile(plat::ToHostPath(kTraceFile), line);
}

// ---------------------------------------------------------------------------
// The telephony layer

bool InitTAPI(HWND window, void* /*instance*/, const char* appName) {
  TapiState& s = S();
  TAPIDebug = GetPrivateProfileInt("Modem", "TAPI Debug", 0, kIni);
  s.hCall = 0;
  std::shared_ptr<plat::ModemLine> line(plat::NewModemLine());
  if (!line) {
    Log(plat::Format("TAPI: %s on lineInitialize.",
                     FormatLineError(plat::tapi::LINEERR_NOMEM).c_str()),
        kErrorLevel);
    return false;
  }
  {
    std::lock_guard lk(s.mu);
    // Stored before Initialize and SelectLine, because SelectLine and the callback's helpers get
    // the line through Line(). The failure paths below withdraw it again.
    s.line = line;
  }
  uint32_t numDevs = 0;
  int32_t r = line->Initialize(TAPICallBack, appName ? appName : "", &numDevs);
  if (r != 0) {
    Log(plat::Format("TAPI: %s on lineInitialize.", FormatLineError(r).c_str()), kErrorLevel);
    ShutdownLine(line);
    return false;
  }
  int device = GetPrivateProfileInt("Modem", "Line Device", -1, kIni);
  if (device == -1)
    device = SelectLine(window, plat::tapi::kApiVersion20, numDevs,
                        plat::tapi::LINEMEDIAMODE_DATAMODEM);
  if (device < 0) {
    Log("TAPI: No suitable line found.", kErrorLevel);
    ShutdownLine(line);
    return false;
  }
  const uint32_t dev = static_cast<uint32_t>(device);
  s.dwDevId = dev;
  // The configurator's no-answer time-out: how long the modem waits for
  // carrier after it answered.
  line->SetCarrierWait(GetPrivateProfileInt("Modem", "Carrier TO", 60, kIni));
  r = line->Open(dev, 1, plat::tapi::LINEMEDIAMODE_DATAMODEM);
  // Tries again only while the resource is unavailable, at most twice, which makes three attempts
  // with a pause before each retry. The caller is blocked meanwhile.
  if (GetPrivateProfileInt("Modem", "Wait for Line Resource", 1, kIni)) {
    for (int retry = 1; retry <= 2 && r == plat::tapi::LINEERR_RESOURCEUNAVAIL; ++retry) {
      Log(plat::Format("TAPI: Resource Unavailable, Retry # %d.", retry), kErrorLevel);
      std::this_thread::sleep_for(std::chrono::milliseconds(Timings().openRetryMs));
      r = line->Open(dev, 1, plat::tapi::LINEMEDIAMODE_DATAMODEM);
    }
  }
  if (r != 0) {
    Log(plat::Format("TAPI: %s on lineOpen.", FormatLineError(r).c_str()), kErrorLevel);
    ShutdownLine(line);
    return false;
  }
  r = line->SetStatusMessages(plat::tapi::LINEDEVSTATE_ALL, 0);
  // A failure here is logged but does not fail the start; the line stays open.
  if (r != 0)
    Log(plat::Format("TAPI: %s on lineSetStatus.", FormatLineError(r).c_str()), kErrorLevel);
  ZeroCounters();
  return true;
}

// Looks at the devices in turn and skips those whose version or capabilities cannot be read. The
// search does not stop at a match, so the last one wins: if devices 0 and 2 support the mode, the
// result is 2. It is -1 if none does.
int SelectLine(HWND /*window*/, uint32_t version, uint32_t numDevs, uint32_t mediaMode) {
  auto line = Line();
  if (!line) return -1;
  int chosen = -1;
  for (uint32_t dev = 0; dev < numDevs; ++dev) {
    int32_t r = line->NegotiateApiVersion(dev, version);
    if (r != 0) {
      if (TAPIDebug.load())
        Log(plat::Format("TAPI: %s on lineNegotiateAPIVersion.", FormatLineError(r).c_str()),
            kErrorLevel);
      continue;
    }
    plat::LineDevCaps caps;
    r = line->GetDevCaps(dev, &caps);
    if (r != 0) {
      if (TAPIDebug.load())
        Log(plat::Format("TAPI: %s on lineGetDevCaps.", FormatLineError(r).c_str()), kErrorLevel);
      continue;
    }
    DebugLog(plat::Format("TAPI Status: Line %u is %s.", dev, caps.lineName.c_str()));
    if (caps.mediaModes & mediaMode) {
      chosen = static_cast<int>(dev);
      DebugLog(plat::Format("TAPI Status: Line device %u selected.", dev));
    } else {
      DebugLog(plat::Format("TAPI Status: Line device %u rejected.", dev));
    }
  }
  return chosen;
}

void TAPICallBack(uint32_t device, uint32_t message, uint32_t instance, uintptr_t param1,
                  uintptr_t param2, uintptr_t param3) {
  namespace t = plat::tapi;
  TapiState& s = S();
  if (TAPIDebug.load())
    Log("TAPI Message: " + FormatLineCallback(device, message, instance, param1, param2, param3),
        kStatusLevel);
  switch (message) {
    case t::LINE_CALLINFO:
      mylineGetCallInfo();
      break;
    case t::LINE_CALLSTATE: {
      if (param3 == t::LINECALLPRIVILEGE_OWNER) {
        // For call messages the first argument is the call's handle. It has to be stored before
        // the two queries below, which read it from hCall.
        s.hCall = device;
        mylineGetCallStatus();
        mylineGetCallInfo();
      }
      switch (param1) {
        case t::LINECALLSTATE_IDLE:
          // Taking the handle and clearing it in one step means it is released once, even if the
          // idle message comes twice.
          if (const uint32_t call = s.hCall.exchange(0)) {
            if (auto line = Line()) line->Deallocate(call);
          }
          s.dwTAPIMsg = 1;
          s.dwRingCount = 0;
          break;
        case t::LINECALLSTATE_ACCEPTED:
          s.dwRingCount = 0;
          break;
        case t::LINECALLSTATE_OFFERING:
          if (s.bWaitForCall.load()) {
            s.dwTAPIMsg = 2;
            // With a ring setting of 1 or less the call is answered at the offer. Otherwise the
            // stage 2 set above lets the ringing message answer it later.
            if (GetPrivateProfileInt("Modem", "Ring", 1, kIni) <= 1) AnswerNow(-1);
          }
          break;
        case t::LINECALLSTATE_CONNECTED:
          // Reading is on before the comm thread starts: it runs while set.
          s.bReading = true;
          if (ModemDataHandler h = s.ReadDataCallBack.load()) h(2, nullptr, 0);
          s.dwTAPIMsg = 0x100;
          s.dwRingCount = 0;
          break;
        case t::LINECALLSTATE_DISCONNECTED:
          // Stopped before the drop and before the handler hears of the disconnection, so the
          // reader is not left working on a call being taken down.
          StopReader();
          if (auto line = Line(); line && s.hCall.load()) line->Drop(s.hCall.load());
          s.dwTAPIMsg = 0x4000;
          s.dwRingCount = 0;
          if (ModemDataHandler h = s.ReadDataCallBack.load()) h(3, nullptr, 0);
          break;
        default:
          break;
      }
      break;
    }
    case t::LINE_LINEDEVSTATE:
      if (param1 & t::LINEDEVSTATE_RINGING) {
        s.dwRingMode = static_cast<uint32_t>(param2);
        s.dwRingCount = static_cast<uint32_t>(param3);
        if (s.bWaitForCall.load() && s.dwTAPIMsg.load() == 2) {
          const int ring = GetPrivateProfileInt("Modem", "Ring", 1, kIni);
          // With a setting of 3, ring counts 1 and 2 pass and 3 answers. The comparison also
          // accepts a higher count, in case the third ring was not reported.
          if (ring != 1 && ring <= static_cast<int>(param3)) AnswerNow(static_cast<int>(param3));
        }
      }
      break;
    case t::LINE_REPLY: {
      const uint32_t code = static_cast<uint32_t>(param2);
      // Successful replies carry 0 and pass silently; just codes FormatLineError has a name for
      // are logged.
      if (code >= 0x80000001u && code <= 0x80000056u)
        Log(" " + FormatLineError(static_cast<int32_t>(code)), kErrorLevel);
      break;
    }
    default:
      break;
  }
}

void AnswerCall(ModemDataHandler handler) {
  // The handler is in place before calls are accepted, so a call answered at once already finds
  // it.
  S().ReadDataCallBack = handler;
  S().bWaitForCall = true;
}

// Stops the reader, then drops the call if its status can still be read. The handle is left for
// the idle message to release, so hCall may still be set on return.
void EndCall() {
  TapiState& s = S();
  StopReader();
  const uint32_t call = s.hCall.load();
  auto line = Line();
  if (!call || !line) return;
  plat::LineCallStatus st;
  if (line->GetCallStatus(call, &st) != 0) return;
  DebugLog("TAPI Status: Ending call");
  line->Drop(call);
}

// Takes things down from the inside out: reader, call, line, then the shared fields. An error from
// closing is logged and the shutdown still follows.
void EndTAPISession() {
  TapiState& s = S();
  StopReader();
  auto line = Line();
  if (const uint32_t call = s.hCall.load(); call && line) {
    plat::LineCallStatus st;
    if (line->GetCallStatus(call, &st) == 0) {
      DebugLog("TAPI Status: Dropping call that is still in progress");
      line->Drop(call);
    }
  }
  DebugLog("TAPI Status: Closing Line (Cntl Handler)");
  if (line) {
    int32_t r = line->Close();
    if (r != 0) Log(plat::Format("TAPI: %s on lineClose.", FormatLineError(r).c_str()), kErrorLevel);
    {
      std::lock_guard lk(s.mu);
      // Removed from the shared state before the shutdown, so later callers of Line() get nothing
      // instead of a line being taken down.
      if (s.line == line) s.line.reset();
    }
    r = line->Shutdown();
    if (r != 0)
      Log(plat::Format("TAPI: %s on lineShutdown.", FormatLineError(r).c_str()), kErrorLevel);
  }
  s.hCall = 0;
  s.bGotcommhandle = false;
  s.bWaitForCall = false;
  s.ReadDataCallBack = nullptr;
}

// Fetches the data port of the current call into its context and returns 0, or -1 without a line,
// a context or a port. Until it succeeds, writes on the context are refused.
int mylineGetCallID() {
  TapiState& s = S();
  auto line = Line();
  auto ctx = CurrentCall();
  if (!line || !ctx) return -1;
  std::shared_ptr<plat::CallDataPort> port;
  std::string name;
  if (line->GetCallDataPort(s.hCall.load(), &port, &name) != 0 || !port) return -1;
  {
    std::lock_guard lk(s.mu);
    s.szModemName = name.substr(0, 99);
  }
  ctx->port = std::move(port);
  s.bGotcommhandle = true;
  return 0;
}

int32_t mylineGetCallInfo() {
  auto line = Line();
  if (!line) return plat::tapi::LINEERR_INVALLINEHANDLE;
  plat::LineCallInfo info;
  // The details are discarded; callers get the result code alone. mylineGetCallStatus does the
  // same.
  return line->GetCallInfo(S().hCall.load(), &info);
}

int32_t mylineGetCallStatus() {
  auto line = Line();
  if (!line) return plat::tapi::LINEERR_INVALLINEHANDLE;
  plat::LineCallStatus st;
  return line->GetCallStatus(S().hCall.load(), &st);
}

// Tells whether the line can be queried and reports itself connected. A failed query is logged
// only with TAPIDebug on, a disconnected line in either case.
bool TapiLineOK() {
  auto line = Line();
  plat::LineDevStatus st;
  const int32_t r = line ? line->GetDevStatus(&st) : plat::tapi::LINEERR_INVALLINEHANDLE;
  if (r != 0) {
    if (TAPIDebug.load())
      Log(plat::Format("TAPI Error: %s on lineGetDevStatus.\r\n", FormatLineError(r).c_str()),
          kErrorLevel);
    return false;
  }
  if (!(st.devStatusFlags & plat::tapi::LINEDEVSTATUSFLAGS_CONNECTED)) {
    Log("Check Line found TAPI disconnected.", kErrorLevel);
    return false;
  }
  return true;
}

TapiSnapshot mytapi() {
  TapiState& s = S();
  TapiSnapshot out;
  out.dwDevId = s.dwDevId.load();
  out.bWaitForCall = s.bWaitForCall.load();
  out.bReading = s.bReading.load();
  out.bGotcommhandle = s.bGotcommhandle.load();
  out.dwTAPIMsg = s.dwTAPIMsg.load();
  out.dwRingMode = s.dwRingMode.load();
  out.dwRingCount = s.dwRingCount.load();
  out.hCall = s.hCall.load();
  // Covers the name and the line pointer. The fields above are read one by one, so a snapshot
  // taken during a change may mix old and new values.
  std::lock_guard lk(s.mu);
  out.szModemName = s.szModemName;
  out.lineOpen = s.line != nullptr;
  return out;
}

// The comm thread reads the timings anew on each pass, while a send already under way keeps the
// values it started with.
void SetModemTimingsForTesting(const ModemTimings& t) {
  std::lock_guard lk(S().timingMu);
  S().timings = t;
}

bool ModemCommThreadRunning() { return S().commRunning.load(); }

// The context has neither port nor thread: bytes given to locProcessBytes are handled in full,
// while acknowledgements stay queued and writes fail.
void BeginModemReceiverForTesting() {
  std::lock_guard lk(S().mu);
  S().call = std::make_shared<CallContext>();
}

void EndModemReceiverForTesting() {
  std::lock_guard lk(S().mu);
  S().call.reset();
}
