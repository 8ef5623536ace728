// An address given on the command line, dialled once through the modem when
// the text terminal first starts (after the modem's initialisation string).
#pragma once

#include <string>

namespace terminal {

// A modem dial string ("ssh:me@bbs.example.org", "telnet:host:23"); empty
// for none.
void SetStartupDial(std::string address);
// Sends the dial once, when the session's line is the built-in modem;
// otherwise says why it was not dialled. Later calls do nothing.
void SendStartupDial();

}  // namespace terminal
