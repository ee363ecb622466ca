// Minimal JSON writer for the board's run report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kesi::board {

// Encodes strings, numbers, objects and arrays straight into JSON text, with no document tree in
// between. Object's str, num and real encode a value and hand it to raw, which joins it to its
// quoted key. A nested object or array goes in through raw as finished text, since str would quote
// it again.
class Json {
public:
    static std::string quote(const std::string& s) {
        std::string out = "\"";
        // Read as unsigned, bytes from 0x80 up stay above the 0x20 test and pass through
        // unchanged, so UTF-8 input stays UTF-8.
        for (unsigned char c : s) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        char buf[8];
                        snprintf(buf, sizeof buf, "\\u%04x", c);
                        out += buf;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        return out + "\"";
    }

    // An object built member by member; values are already-encoded JSON texts.
    class Object {
    public:
        Object& raw(const std::string& key, const std::string& json) {
            // Members keep the order of the calls; a repeated key is written again, not replaced.
            members_.push_back(quote(key) + ":" + json);
            return *this;
        }
        Object& str(const std::string& key, const std::string& v) { return raw(key, quote(v)); }
        Object& num(const std::string& key, uint64_t v) { return raw(key, std::to_string(v)); }
        Object& real(const std::string& key, double v) {
            char buf[64];
            // Nine significant digits: 1234567.8912 becomes 1234567.89.
            snprintf(buf, sizeof buf, "%.9g", v);
            return raw(key, buf);
        }
        std::string text() const {
            std::string out = "{";
            for (size_t i = 0; i < members_.size(); i++) out += (i ? "," : "") + members_[i];
            return out + "}";
        }

    private:
        std::vector<std::string> members_;
    };

    static std::string array(const std::vector<std::string>& items) {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); i++) out += (i ? "," : "") + items[i];
        return out + "]";
    }
};

}  // namespace kesi::board
