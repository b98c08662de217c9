// Reading a record's fields: each is a line ended by a line feed, and some
// may run to the end of the datagram.
#pragma once

#include <cstring>
#include <string>

namespace lan {

class Lines {
  public:
    explicit Lines(const char* text) : p_(text ? text : "") {}
    // A field that must end with a line feed.
    bool need(std::string& out) {
        const char* e = std::strchr(p_, '\n');
        if (!e) return false;
        out.assign(p_, static_cast<size_t>(e - p_));
        p_ = e + 1;
        return true;
    }
    // A field that may end at the end of the text; false when nothing is left.
    bool any(std::string& out, bool& had_lf) {
        if (!*p_) return false;
        const char* e = std::strchr(p_, '\n');
        had_lf = e != nullptr;
        if (!e) e = p_ + std::strlen(p_);
        out.assign(p_, static_cast<size_t>(e - p_));
        p_ = had_lf ? e + 1 : e;
        return true;
    }
    // The last field: up to a line feed or the end; an empty end counts.
    bool last(std::string& out) {
        bool lf = false;
        if (!any(out, lf)) out.clear();
        return true;
    }
    std::string rest() const { return p_; }

  private:
    const char* p_;
};

inline bool is_decimal(const std::string& s) {
    if (s.empty()) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

}  // namespace lan
