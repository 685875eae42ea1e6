/*
 * Sounds a tone by writing start and stop events to the speaker's input device or, failing that,
 * by setting the console's speaker through KIOCSOUND, with the calling thread asleep while the
 * tone lasts.
 */
#include "platform/beep.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace plat {

namespace {

constexpr char kSpeakerDevice[] = "/dev/input/by-path/platform-pcspkr-event-spkr";
// The console's clock for KIOCSOUND.
constexpr uint32_t kConsoleClockHz = 1193180;

bool Tone(int fd, uint32_t frequency) {
  input_event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = EV_SND;
  ev.code = SND_TONE;
  ev.value = static_cast<int>(frequency);
  return ::write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

}  // namespace

bool Beep(uint32_t frequency, uint32_t ms) {
  const auto duration = std::chrono::milliseconds(ms);
  int fd = ::open(kSpeakerDevice, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    const bool ok = Tone(fd, frequency);
    std::this_thread::sleep_for(duration);
    // A value of 0 ends the tone, which would otherwise go on after the sleep.
    Tone(fd, 0);
    ::close(fd);
    if (ok) return true;
  }
  fd = ::open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  // KIOCSOUND takes a clock divisor, not a frequency: 1000 Hz becomes 1193180 / 1000 = 1193.
  // Testing the frequency first keeps 0 out of the division.
  if (fd >= 0 && frequency > 0 &&
      ::ioctl(fd, KIOCSOUND, static_cast<unsigned long>(kConsoleClockHz / frequency)) == 0) {
    std::this_thread::sleep_for(duration);
    ::ioctl(fd, KIOCSOUND, 0UL);
    ::close(fd);
    return true;
  }
  if (fd >= 0) ::close(fd);
  std::this_thread::sleep_for(duration);
  return false;
}

}  // namespace plat
