// The clipboard between the terminal and the desktop. The program copies and
// asks for text to paste; a front end with a desktop clipboard (the window)
// carries both to it on its own thread. Without one (headless) the machine
// keeps a clipboard of its own.
#pragma once

#include <optional>
#include <string>

namespace platform::clipboard {

// The terminal copies UTF-8 text (a selection).
void Copy(std::string utf8);
// What the terminal copied last (headless: the clipboard itself).
std::string Copied();
// The program asks for the clipboard's text; it comes later through TakePaste
// (at once without a desktop clipboard).
void RequestPaste();
// Text for the program to paste, from the desktop or the control socket.
void DeliverPaste(std::string utf8);
// The program: the text delivered since the last ask, if any.
std::optional<std::string> TakePaste();
// The program: a request not yet answered.
bool PasteAwaited();

// A front end with a desktop clipboard: hook is rung (from any thread) after
// Copy and RequestPaste; the front end then takes the work on its own thread.
// nullptr: none (the machine's own clipboard serves).
void SetDesktopHook(void (*hook)());
std::optional<std::string> TakeCopyForDesktop();
bool TakePasteRequest();

// Forgets everything (a new run, a test).
void Reset();

}  // namespace platform::clipboard
