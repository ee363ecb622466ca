// The live console of kesi-board: in place on a terminal, plain lines into a file or a pipe.
#include <gtest/gtest.h>

#include <sstream>

#include "ConsoleView.h"

using kesi::board::ConsoleView;

// On a terminal a carriage return before text gains an erase-to-end-of-line, so a shorter message
// leaves no remains, while one before a line feed passes unchanged. In plain output the return
// ends an open line or vanishes, and the escape sequence is dropped. The last case needs the view
// to hold a trailing return until the next message shows what follows it.
TEST(ConsoleView, TerminalUpdatesInPlaceFilesGetPlainLines) {
    struct {
        const char* what;
        std::vector<std::string> messages;
        std::string terminal, plain;
    } cases[] = {
        {"banner, announcement, progress and outcome as the programmer composes them",
         {"\x1b[4l", "\r\n", "\r\n----\r\n", "\r Bootloader code found in firmware!\n", "\rprogress: 50",
          "\rprogress: 100", "\r\nprogram ok\n\n"},
         "\x1b[4l\r\n\r\n----\r\n\r\x1b[K Bootloader code found in firmware!\n\r\x1b[Kprogress: 50\r\x1b[Kprogress: 100"
         "\r\nprogram ok\n\n",
         "\n\n----\n Bootloader code found in firmware!\nprogress: 50\nprogress: 100\nprogram ok\n\n"},
        {"a line left open is ended before other output", {"\rprogress: 7"}, "\r\x1b[Kprogress: 7\n", "progress: 7\n"},
        {"a carriage return and its line feed in separate messages",
         {"text\r", "\nmore\n"},
         "text\r\nmore\n",
         "text\nmore\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool terminal : {true, false}) {
            std::ostringstream out;
            ConsoleView view(out, terminal);
            for (const auto& m : c.messages) view.write(m);
            // Adds a line feed just when the line is still open: "progress: 7" gains one, "program
            // ok\n\n" does not.
            view.finish();
            EXPECT_EQ(out.str(), terminal ? c.terminal : c.plain) << (terminal ? "terminal" : "plain");
        }
    }
}
