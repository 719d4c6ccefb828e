// The caller's port for the fuzz targets that run the kit remote: it takes
// every byte the door sends (kept in `sent`), always has carrier, and hands
// out the keys a target queued, then `lastKey` for ever.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "comm/port.h"
#include "kit/core/session_info.h"
#include "kit/term/output_channel.h"

namespace fuzz {

struct CallerPort {
  std::string sent;
  std::deque<uint8_t> keys;
  uint8_t lastKey = 'n';
  size_t keysTaken = 0;

  static CallerPort& Current() {
    static CallerPort port;
    return port;
  }

  // Puts the routines into the port table and gives the session a port.
  static void Install() {
    comm::PortRoutineTable& r = comm::PortRoutines();
    r.PortTransReady = [](const comm::PortPtr&) { return true; };
    r.PortPutChar = [](const comm::PortPtr&, uint8_t ch) { Current().sent += char(ch); };
    // The modem status kept in the record, as the UART keeps it: the carrier
    // test of every character then runs as it does on the UART.
    r.PortModemStatus = comm::PortStoredModemStatus;
    r.PortCharReady = [](const comm::PortPtr&) { return true; };
    r.PortGetChar = [](const comm::PortPtr&, uint8_t& ch) {
      CallerPort& port = Current();
      comm::PortResult() = 0;
      ++port.keysTaken;
      if (port.keys.empty()) {
        ch = port.lastKey;
        return;
      }
      ch = port.keys.front();
      port.keys.pop_front();
    };
    r.PortFlushBuffers = [](const comm::PortPtr&, bool, bool) {};
    kit::Session().SessionPort = std::make_unique<comm::PortRec>();
    kit::Session().SessionPort->ModemStat = comm::kModemStatDcd | comm::kModemStatCts | comm::kModemStatDsr;
  }
};

// Every text as it leaves DoorWrite, and whether one of them was longer than
// a ShortString can be.
struct WrittenText {
  std::string text;
  bool overlong = false;

  static WrittenText& Current() {
    static WrittenText written;
    return written;
  }
  static void Watch() {
    kit::SetOutputObserver([](std::string_view t) {
      WrittenText& w = Current();
      w.overlong |= t.size() > 255;
      w.text += t;
    });
  }
  void Clear() {
    text.clear();
    overlong = false;
  }
};

}  // namespace fuzz
