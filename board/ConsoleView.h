// Shows the firmware's console messages as they are composed. On a terminal they go out as
// the firmware wrote them, and a carriage return that starts a line clears it, so that the
// progress lines update in place. Into a file or a pipe they go as plain lines: a carriage
// return that would overwrite text starts a new line, and terminal control sequences are
// dropped.
#pragma once

#include <ostream>
#include <string>

namespace kesi::board {

class ConsoleView {
public:
    ConsoleView(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    void write(const std::string& message);
    // Ends a line left open, before other output follows.
    void finish();

private:
    std::ostream& out_;
    bool terminal_;
    bool carriageReturn_ = false;  // a '\r' whose effect waits for the next character
    bool lineOpen_ = false;        // text since the last line start
    int escape_ = 0;               // plain lines: 1 after ESC, 2 inside a CSI sequence
};

}  // namespace kesi::board
