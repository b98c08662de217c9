// Folders as file: URLs for the host's URL opener.
#include <filesystem>
#include <system_error>

#include "launcher_tab_rows.h"

namespace fs = std::filesystem;

namespace {

// Goes through u8string rather than string, so the bytes are UTF-8 whatever the platform's native
// path encoding.
std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

std::string launcher_directory_path_url(const std::string& path) {
    std::string text = utf8(fs::u8path(path).lexically_normal());
    for (char& c : text)
        if (c == '\\') c = '/';
    // A network share keeps its two leading slashes.
    const bool share = path.size() >= 2 && (path[0] == '/' || path[0] == '\\') && (path[1] == '/' || path[1] == '\\');
    // Normalizing may collapse the leading pair, so "/srv/x" gets one slash back and text without
    // any gets two.
    if (share && text.rfind("//", 0) != 0) text = (text.rfind('/', 0) == 0 ? "/" : "//") + text;
    std::string url = text.rfind("//", 0) == 0 ? "file:" : text.rfind('/', 0) == 0 ? "file://" : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a negative char from a UTF-8 byte above 127 would index kHex out of
        // bounds.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        // Only a drive's colon stays, as in "C:/x"; other colons become %3A.
        if (plain || (c == ':' && i == 1 && i + 1 < text.size() && text[i + 1] == '/')) {
            url += char(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// Both out pointers must be non-null; on failure url is left empty and error holds the message.
bool launcher_directory_url(const char* folder, std::string* url, std::string* error) {
    url->clear();
    error->clear();
    if (!folder || !*folder) {
        *error = "No folder selected.";
        return false;
    }
    // The error_code overloads do not cover everything: path conversion and string allocation can
    // still throw.
    try {
        std::error_code ec;
        const fs::path abs = fs::absolute(fs::u8path(folder), ec);
        if (ec) {
            *error = ec.message();
            return false;
        }
        const fs::file_status st = fs::status(abs, ec);
        if (!ec && fs::is_directory(st)) {
            *url = launcher_directory_path_url(utf8(abs));
            return true;
        }
        *error =
            ec && ec != std::errc::no_such_file_or_directory ? ec.message() : "The selected folder does not exist.";
        return false;
    } catch (const std::exception& e) {
        url->clear();
        *error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
}
