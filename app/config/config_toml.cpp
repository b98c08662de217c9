// Parsing configuration files into order-keeping TOML documents, and the
// one-line form of the library's messages.
#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "psx_config_toml.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_toml_depth.h"
#include "psx_utf8.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Excerpt lines look like " 3 | name = 1" or "   |        ^-- hint"; the
// bar is the gutter. Keeps "3: name = 1" and "hint".
std::string excerpt_line(std::string_view line) {
    size_t bar = line.find('|');
    if (bar == std::string_view::npos) return std::string(line);
    std::string_view gutter = trim(line.substr(0, bar));
    for (char c : gutter)
        if (c < '0' || c > '9') return std::string(line);
    std::string_view body = trim(line.substr(bar + 1));
    if (gutter.empty()) {
        // The marker under the excerpt ("~~~~ the actual type is string"):
        // keep the words, not the drawing.
        while (!body.empty() && (body.front() == '~' || body.front() == '^' || body.front() == '-'))
            body.remove_prefix(1);
        body = trim(body);
        return body.empty() ? std::string() : fmt::format("({})", body);
    }
    if (body.empty()) return std::string();
    return fmt::format("{}: {}", gutter, body);
}

// Far above any configuration file.
constexpr uint64_t kMaxFileBytes = uint64_t(16) << 20;

}  // namespace

std::string config_flatten_message(std::string_view text) {
    std::string out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view raw = trim(text.substr(pos, nl - pos));
        pos = nl + 1;
        if (raw.rfind("[error]", 0) == 0) raw = trim(raw.substr(7));
        std::string line = excerpt_line(raw);
        if (line.empty()) continue;
        if (!out.empty()) out += ' ';
        out += line;
    }
    // Tabs inside excerpts would still read as a break in a log line.
    for (char& c : out)
        if (c == '\t') c = ' ';
    return out;
}

ConfigValue config_parse_text(std::string_view text, const std::string& name) {
    // TOML is UTF-8; the library's parser reads past its buffer on some
    // malformed bytes, so they never reach it.
    size_t bad = 0;
    if (!psx_utf8_valid(text.data(), text.size(), &bad))
        throw std::runtime_error(
            fmt::format("TOML syntax error in {}: the file is not valid UTF-8 (byte {})", name, bad));
    if (const PsxTomlProblem p = psx_toml_precheck(text))
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", name, p.where()));
    std::istringstream in{std::string(text)};
    try {
        return toml::parse<toml::discard_comments, ConfigOrderedTable, std::vector>(in, name);
    } catch (const toml::syntax_error& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", name, config_flatten_message(e.what())));
    }
}

bool config_read_file(const fs::path& path, std::string* text, std::string* error, std::string* why) {
    const std::string name = psx_path::utf8(path);
    // Read it here rather than through the library's stream: a folder or a
    // device must not reach a parser that measures the stream first.
    std::string refusal;
    uint64_t size = 0;
    if (!host_read_regular_file(path, text, &refusal, kMaxFileBytes, &size)) {
        const int e = errno;
        *error = "toml::parse: file open error -> " + name + (refusal.empty() ? "" : " (" + refusal + ")");
        if (why) *why = refusal;
        errno = e;
        return false;
    }
    // No more than the limit is read: a sparse file of some GiB would
    // otherwise be held whole, and again by the parser's stream.
    if (size > kMaxFileBytes) {
        text->clear();
        *error = fmt::format("toml::parse: file open error -> {} ({} bytes, more than {} MiB)", name, size,
                             kMaxFileBytes >> 20);
        if (why) *why = fmt::format("{} bytes, more than {} MiB", size, kMaxFileBytes >> 20);
        errno = EFBIG;
        return false;
    }
    return true;
}

ConfigValue config_parse_file(const fs::path& path) {
    std::string bytes, error;
    if (!config_read_file(path, &bytes, &error)) throw std::runtime_error(error);
    return config_parse_text(bytes, psx_path::utf8(path));
}

double toml_number(const ConfigValue& table, const std::string& key) {
    const ConfigValue& v = toml::find(table, key);
    if (v.is_integer()) return double(v.as_integer());
    return v.as_floating();
}

}  // namespace PSXMorvekV4
