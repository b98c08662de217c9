// Site addresses and instruction words from the config_sites fixture: the
// cross assembler built it, objdump reads it back here, so the tests name
// instructions by label instead of encoding them by hand.
//
// In configuration text, {addr:label} becomes the label's address (KSEG0,
// as linked), {phys:label} the same with the segment bits cleared,
// {kseg1:label} its KSEG1 alias and {word:label} the instruction word there,
// each as eight hex digits.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>

struct GuestSite {
    uint32_t address = 0;
    uint32_t word = 0;
};

class GuestSites {
  public:
    static const GuestSites& get() {
        static const GuestSites sites;
        return sites;
    }

    const GuestSite& at(const std::string& label) const {
        auto it = sites_.find(label);
        if (it == sites_.end()) throw std::runtime_error("no label " + label + " in config_sites");
        return it->second;
    }
    uint32_t addr(const std::string& label) const { return at(label).address; }
    uint32_t word(const std::string& label) const { return at(label).word; }
    size_t size() const { return sites_.size(); }

    std::string fill(const std::string& text) const {
        static const std::regex token(R"(\{(addr|phys|kseg1|word):([A-Za-z0-9_]+)\})");
        std::string out;
        auto begin = std::sregex_iterator(text.begin(), text.end(), token);
        size_t last = 0;
        for (auto it = begin; it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            out.append(text, last, size_t(m.position()) - last);
            const GuestSite& s = at(m[2]);
            const std::string kind = m[1];
            uint32_t v = s.word;
            if (kind == "addr") v = s.address;
            else if (kind == "phys") v = s.address & 0x1FFFFFFFu;
            else if (kind == "kseg1") v = (s.address & 0x1FFFFFFFu) | 0xA0000000u;
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08X", v);
            out += hex;
            last = size_t(m.position() + m.length());
        }
        out.append(text, last, std::string::npos);
        return out;
    }

  private:
    GuestSites() {
        const std::string cmd = std::string(KV_MIPS_OBJDUMP) + " -d -j .text " + KV_CONFIG_SITES_ELF;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) throw std::runtime_error("cannot run " + cmd);
        // "80010008 <sxb_lui>:" names the next line's "80010008:\t3c028001 \tlui ...".
        static const std::regex label(R"(^([0-9a-f]{8}) <([A-Za-z0-9_]+)>:)");
        static const std::regex insn(R"(^([0-9a-f]{8}):\s+([0-9a-f]{8})\s)");
        std::map<uint32_t, std::string> pending;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) {
            std::cmatch m;
            const char* line = buf;
            while (*line == ' ') ++line;
            if (std::regex_search(line, m, label)) {
                pending[uint32_t(std::stoul(m[1].str(), nullptr, 16))] = m[2].str();
            } else if (std::regex_search(line, m, insn)) {
                const uint32_t a = uint32_t(std::stoul(m[1].str(), nullptr, 16));
                auto it = pending.find(a);
                if (it != pending.end()) {
                    sites_[it->second] = {a, uint32_t(std::stoul(m[2].str(), nullptr, 16))};
                    pending.erase(it);
                }
            }
        }
        pclose(p);
    }

    std::map<std::string, GuestSite> sites_;
};
