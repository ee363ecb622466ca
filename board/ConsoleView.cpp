// The console view: the firmware's messages for a terminal, or as plain lines for a file.
#include "ConsoleView.h"

namespace kesi::board {

void ConsoleView::write(const std::string& message) {
    std::string text;
    for (char c : message) {
        if (!terminal_ && escape_) {
            // ESC [ parameters, then a final byte from '@' to '~'.
            if (escape_ == 1)
                escape_ = c == '[' ? 2 : 0;
            else if (c >= '@' && c <= '~')
                escape_ = 0;
            continue;
        }
        if (c == '\r') {
            carriageReturn_ = true;
            continue;
        }
        if (c == '\n') {
            text += terminal_ && carriageReturn_ ? "\r\n" : "\n";
            carriageReturn_ = false;
            lineOpen_ = false;
            continue;
        }
        if (carriageReturn_) {
            carriageReturn_ = false;
            if (terminal_) {
                text += "\r\x1b[K";  // back to column 0 and clear the old text
                lineOpen_ = false;
            } else if (lineOpen_) {
                text += '\n';
                lineOpen_ = false;
            }
        }
        if (!terminal_ && c == '\x1b') {
            escape_ = 1;
            continue;
        }
        text += c;
        lineOpen_ = true;
    }
    out_ << text << std::flush;
}

void ConsoleView::finish() {
    if (lineOpen_) out_ << '\n';
    lineOpen_ = false;
    carriageReturn_ = false;
    out_ << std::flush;
}

}  // namespace kesi::board
