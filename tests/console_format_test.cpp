// The console tap's host-side printf: the conversions and widths the firmware's messages use.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "Console.h"

using kesi::board::formatPrintf;

TEST(ConsoleFormat, ConversionsAndWidthsOfTheFirmwareMessages) {
    struct Case {
        const char* format;
        std::deque<uint32_t> args;
        const char* expected;
    } cases[] = {
        {"\r\nErase failed!! (%d)", {7}, "\r\nErase failed!! (7)"},
        {"%d/%u", {0xFFFFFFFF, 0xFFFFFFFF}, "-1/4294967295"},
        {"0x%x %08x %X", {0xAB, 0x1F, 0xBEEF}, "0xab 0000001f BEEF"},
        {"\r%-26s:\t", {0x100}, "\rBootloader                :\t"},
        {"[%s] [%5s]", {0x100, 0x200}, "[Bootloader] [  ALL]"},
        {"%c%c 100%%", {'o', 'k'}, "ok 100%"},
        {"%lu %ld", {3, 0xFFFFFFFE}, "3 -2"},
        {"no args", {}, "no args"},
        {"%s", {0}, "(null)"},
    };
    // Plays the target's memory: %s passes an address, and the formatter fetches the text through
    // the callback. Address 0 has no entry, and operator[] would give an empty string for it, so
    // the expected "(null)" has to come from formatPrintf itself.
    std::map<uint32_t, std::string> strings = {{0x100, "Bootloader"}, {0x200, "ALL"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto next = [&]() -> uint32_t {
            if (c.args.empty()) return 0;
            uint32_t v = c.args.front();
            c.args.pop_front();
            return v;
        };
        EXPECT_EQ(formatPrintf(c.format, next, [&](uint32_t a) { return strings[a]; }), c.expected);
        // A word left over means that a conversion was skipped or printed as plain text. "%c%c
        // 100%%" must use two words, because %% takes none.
        EXPECT_TRUE(c.args.empty()) << "every argument consumed";
    }
}
