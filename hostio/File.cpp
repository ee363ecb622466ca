/*
 * Turns file modes, error numbers and paths into text for messages and command lines, and tells
 * whether two paths reach one file. The functions keep no state of their own.
 */
#include "File.h"

#include <sys/stat.h>

#include <cstring>

namespace kesi::hostio {

std::string fileKind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a file of unknown kind";
}

std::string errnoText(int err) { return std::strerror(err); }

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string shellWord(const std::string& s) {
    // An empty string is not plain: unquoted it would vanish from the command line, so it comes
    // out as ''.
    const bool plain = !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                         "0123456789@%+=:,./_-") == std::string::npos;
    if (plain) return s;
    std::string q = "'";
    // Nothing is special inside single quotes, so a quote closes them, follows escaped and opens
    // them again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace kesi::hostio
