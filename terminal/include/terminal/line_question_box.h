// The boxes in which the text loop answers a serial line's questions (an SSH
// host key to trust, a password) and shows its notices.
#pragma once

namespace terminal {

// Shows each waiting question in turn, over the screen, and answers it; the
// screen is put back after each. True when there was one.
bool AnswerLineQuestions();

}  // namespace terminal
