// The per-item keys of the main settings file, built in one place, and the
// defaults that every program reads them with. Numbers are decimal without
// leading zeros.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace inikey {

// [OvinBank], camera 1..32: "Lobby Camera %d" plus a suffix ("", " On",
// " IP", " Period Day", " Period Night", " Initial Time Offset").
inline std::string LobbyCamera(int camera, std::string_view suffix = "") {
  return plat::Format("Lobby Camera %d%.*s", camera, static_cast<int>(suffix.size()), suffix.data());
}
// [OvinBank] "Camera %d Zone".
inline std::string CameraZone(int camera) { return plat::Format("Camera %d Zone", camera); }
// "Ch %d %s": a camera's item in [OvinBank], an alarm input's in [Alarms].
inline std::string Ch(int number, std::string_view item) {
  return plat::Format("Ch %d %.*s", number, static_cast<int>(item.size()), item.data());
}
// [Alarms] "%s %d": a relay's item ("Alarm Relay Enabled", "Alarm Output Mask").
inline std::string Relay(std::string_view item, int relay) {
  return plat::Format("%.*s %d", static_cast<int>(item.size()), item.data(), relay);
}
// [Schedule] "%s%d": day 1 (Sunday) .. 7 and hour 0..23 ("SUN0" .. "SAT23").
inline constexpr const char* kDayCodes[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
inline std::string ScheduleHour(int day, int hour) {
  return plat::Format("%s%d", kDayCodes[(day - 1) % 7], hour);
}
// [OvinVideo] "Camera Scan %d On".
inline std::string CameraScan(int port) { return plat::Format("Camera Scan %d On", port); }
// [TCPIP] "Device %d <item>" (1..16).
inline std::string Device(int device, std::string_view item) {
  return plat::Format("Device %d %.*s", device, static_cast<int>(item.size()), item.data());
}
// [ATM Config] "Unit %d <item>".
inline std::string Unit(int unit, std::string_view item) {
  return plat::Format("Unit %d %.*s", unit, static_cast<int>(item.size()), item.data());
}
// [Lan Monitoring] "Adapter %d Name" / "Desc".
inline std::string Adapter(int adapter, std::string_view item) {
  return plat::Format("Adapter %d %.*s", adapter, static_cast<int>(item.size()), item.data());
}
// [IP Camera] "Camera %d <item>" (Type, Address, Access, Username, PW) and
// "<type> URL".
inline std::string IpCamera(int camera, std::string_view item) {
  return plat::Format("Camera %d %.*s", camera, static_cast<int>(item.size()), item.data());
}
inline std::string TypeUrl(std::string_view type) {
  return plat::Format("%.*s URL", static_cast<int>(type.size()), type.data());
}
// [TDI Port] "Port %d Enabled" / "Camera" (1..8).
inline std::string TdiPort(int port, std::string_view item) {
  return plat::Format("Port %d %.*s", port, static_cast<int>(item.size()), item.data());
}
// Section [SlaveMux%d], slave 1..3.
inline std::string SlaveMuxSection(int slave) { return plat::Format("SlaveMux%d", slave); }

// Defaults of keys that the recorder and the configurator once read with
// different values. Every program reads them with the recorder's value, so a
// dialog shows what the recorder does and applying a page that was only
// looked at changes nothing.
struct RecorderDefaults {
  // [OvinBank] "Lobby Camera %d": the camera's own number.
  static int LobbyCameraPort(int camera) { return camera; }
  // [OvinBank] "Last Remote View Lobby Camera".
  static constexpr int kLastRemoteViewCamera = 1;
  // [Alarms] "Ch %d Duration", seconds of recording per alarm.
  static constexpr int kAlarmDuration = 15;
  // [Alarms] "Alarm Relay Enabled %d" and "Alarm Output Mask %d".
  static constexpr int kAlarmRelayEnabled = 1;
  static constexpr int kAlarmOutputMask = 31;
};

}  // namespace inikey
