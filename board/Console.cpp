// printf-style formatting on the host of what the firmware's print routine receives.
#include "Console.h"

#include <cstdio>

namespace kesi::board {

// Supports what the firmware's messages use: flags '-' and '0', a width (or '*'), a
// precision, the length modifiers l, ll (taken as 32-bit: the firmware passes no 64-bit
// values), h, hh, and the conversions d i u x X o c s p %.
std::string formatPrintf(const std::string& format, const std::function<uint32_t()>& nextArg,
                         const std::function<std::string(uint32_t)>& readString) {
    std::string out;
    for (size_t i = 0; i < format.size(); i++) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        size_t start = i++;
        std::string spec = "%";
        while (i < format.size() &&
               (format[i] == '-' || format[i] == '0' || format[i] == '+' || format[i] == ' ' || format[i] == '#'))
            spec += format[i++];
        if (i < format.size() && format[i] == '*') {
            spec += std::to_string(static_cast<int32_t>(nextArg()));
            i++;
        }
        while (i < format.size() && isdigit(static_cast<unsigned char>(format[i]))) spec += format[i++];
        if (i < format.size() && format[i] == '.') {
            spec += format[i++];
            while (i < format.size() && isdigit(static_cast<unsigned char>(format[i]))) spec += format[i++];
        }
        while (i < format.size() && (format[i] == 'l' || format[i] == 'h' || format[i] == 'z')) i++;
        if (i >= format.size()) {
            out += format.substr(start);
            break;
        }
        char conv = format[i];
        char buf[512];
        switch (conv) {
            case '%': out += '%'; continue;
            case 'd':
            case 'i': snprintf(buf, sizeof buf, (spec + "d").c_str(), static_cast<int32_t>(nextArg())); break;
            case 'u':
            case 'x':
            case 'X':
            case 'o': snprintf(buf, sizeof buf, (spec + conv).c_str(), static_cast<unsigned>(nextArg())); break;
            case 'c': snprintf(buf, sizeof buf, (spec + "c").c_str(), static_cast<int>(nextArg() & 0xFF)); break;
            case 'p': snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(nextArg())); break;
            case 's': {
                uint32_t addr = nextArg();
                std::string s = addr ? readString(addr) : "(null)";
                snprintf(buf, sizeof buf, (spec + "s").c_str(), s.c_str());
                break;
            }
            default: out += format.substr(start, i - start + 1); continue;
        }
        out += buf;
    }
    return out;
}

}  // namespace kesi::board
