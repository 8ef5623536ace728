// The user's settings (TAVOTERM.DEF), the GENERAL SETUP screen and the status line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace comms {

struct SetupRecord {
  std::string comPortText = "1";
  uint16_t comPort = 1;
  int32_t baudRate = 2400;
  uint8_t irq = 0;
  uint8_t mouseOn = 1;
  uint8_t carrierDetect = 1;
  std::string initString = "AT E1 &C1 &D2 X4 S11=55";
  std::string dialPrefix = "ATDT";
  std::string downloadPath;
};

SetupRecord& Setup();

// True when TAVOTERM.DEF existed; false when it was created with the defaults.
bool ReadConfiguration();
void RunSetupScreen();
void TestDownloadPath();
// Writes the current settings to TAVOTERM.DEF; false (with a message shown)
// when it cannot be written.
bool WriteConfiguration();
// The settings a TAVOTERM.DEF text holds (missing lines keep their defaults),
// and whether its COM port line is one of "1".."4".
struct ParsedConfiguration {
  SetupRecord record;
  bool comPortValid = false;
};
ParsedConfiguration ParseConfiguration(std::string_view fileText);

// Row 1: speed, port, FIFO and the program's name, on blue.
void DrawStatusLine();

}  // namespace comms
