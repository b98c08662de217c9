// Small file helpers the in-process tests share: a file's bytes as text, a
// text written (its folders made), a fresh folder under the test's own.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kvtest {

inline std::string text_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void put_text(const std::filesystem::path& p, const std::string& text) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::filesystem::path fresh_dir(const std::string& name) {
    const std::filesystem::path root = std::filesystem::current_path() / name;
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    return root;
}

}  // namespace kvtest
