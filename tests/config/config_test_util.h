// Scratch folders for the configuration tests: each test builds its files in
// a fresh folder under the system's temporary folder, removed afterwards.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

class TempTree {
  public:
    TempTree() {
        static std::atomic<int> counter{0};
        root_ = std::filesystem::temp_directory_path() /
                ("kv_config_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        root_ = std::filesystem::canonical(root_);
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::string& rel) const { return root_ / rel; }

    std::filesystem::path write(const std::string& rel, std::string_view text) const {
        return write_bytes(rel, std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::filesystem::path write_bytes(const std::string& rel, const std::vector<uint8_t>& bytes) const {
        std::filesystem::path p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    std::filesystem::path mkdir(const std::string& rel) const {
        std::filesystem::create_directories(root_ / rel);
        return root_ / rel;
    }

  private:
    std::filesystem::path root_;
};

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// gtest case names for tables of cases with a `name` text.
template <typename Info>
std::string table_case_name(const Info& info) {
    std::string s;
    for (const char* p = info.param.name; *p; ++p) s += std::isalnum((unsigned char)*p) ? *p : '_';
    return std::to_string(info.index) + "_" + s.substr(0, 60);
}

// Runs fn and returns the text of what it threw ("" when nothing was thrown).
template <typename Fn>
std::string thrown_text(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) { return e.what(); }
    return "";
}
