// The USB transport of the multiplexer ports: a multiplexer named "USB1" or
// "USB2" in "Comm Port" is the HID device whose product string begins with
// "QZ Multiplexer HID" and whose serial number begins with [USB] "Unit 1 ID"
// or "Unit 2 ID". Commands go out as output reports (report id 0, the frame,
// zero fill); input reports are collected into frames at ETX.
#pragma once

#include <string_view>

#include "common/types.h"
#include "common/usbmux.h"
#include "transaction/ovincomm.h"

// Opens a USB port; on failure reports it as a failed serial open does, with
// the box text "Unable to Open USB Com Port to MUX".
bool OpenUsbPort(HWND window, _comm_port_def& record, std::string_view name);
// The opening itself: the unit's serial number, the device, the listener.
bool OpenUsbPortEx(HWND window, _comm_port_def& record, std::string_view name);
// Finds the first HID device whose product and serial strings carry the
// record's prefixes and opens it for writing and for reading.
bool OpenUsbDevice(HWND window, _comm_port_def& record);
// The USB input thread of a port.
void ListenToUSB(_comm_port_def& record, plat::Worker& self);
// Sends one command frame as an output report of OutputReportByteLength bytes
// under the port's write lock; false (and logged) when not written in full.
bool SendUsbPort(_comm_port_def& record, int number, std::string_view command);
// Releases the HID handles of a port (called under its write lock).
void CloseUsbDevice(_comm_port_def& record);
