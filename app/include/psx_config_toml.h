// TOML documents of the title configuration.
//
// Every configuration file is parsed into `ConfigValue`, whose tables keep
// their keys in file order: where two keys mean the same thing (hex words
// written with and without "0x") the reader keeps the one met first, so the
// order must be the file's, not a hash table's.
//
// Messages: toml11 explains errors over several lines with a source excerpt.
// The configuration readers promise one line of text, so every library text
// that leaves a reader goes through `config_flatten_message`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <toml.hpp>

namespace PSXMorvekV4 {

// A map that iterates in insertion order, shaped for toml11's Table slot.
// Keys are looked up through a hash index; erasing (rare) rebuilds it.
template <typename Key, typename Value, typename... Unused>
class ConfigOrderedTable {
  public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using storage_type = std::vector<value_type>;
    using size_type = std::size_t;

    // Keys are not const in the stored pairs (a vector needs to move them);
    // nothing here writes a key through an iterator.
    using iterator = typename storage_type::iterator;
    using const_iterator = typename storage_type::const_iterator;

    ConfigOrderedTable() = default;
    template <typename InputIt>
    ConfigOrderedTable(InputIt first, InputIt last) {
        for (; first != last; ++first) insert(*first);
    }
    ConfigOrderedTable(std::initializer_list<std::pair<Key, Value>> init) {
        for (const auto& kv : init) insert(kv);
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    size_type size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() {
        items_.clear();
        index_.clear();
    }

    iterator find(const Key& k) {
        auto it = index_.find(k);
        return it == index_.end() ? end() : items_.begin() + std::ptrdiff_t(it->second);
    }
    const_iterator find(const Key& k) const {
        auto it = index_.find(k);
        return it == index_.end() ? end() : items_.begin() + std::ptrdiff_t(it->second);
    }
    size_type count(const Key& k) const { return index_.count(k); }
    bool contains(const Key& k) const { return index_.count(k) != 0; }

    Value& at(const Key& k) {
        auto it = index_.find(k);
        if (it == index_.end()) throw std::out_of_range("ConfigOrderedTable::at: key not found");
        return items_[it->second].second;
    }
    const Value& at(const Key& k) const {
        auto it = index_.find(k);
        if (it == index_.end()) throw std::out_of_range("ConfigOrderedTable::at: key not found");
        return items_[it->second].second;
    }
    Value& operator[](const Key& k) { return try_emplace(k).first->second; }

    template <typename P>
    std::pair<iterator, bool> insert(P&& kv) {
        return try_emplace(std::forward<P>(kv).first, std::forward<P>(kv).second);
    }
    template <typename K, typename V>
    std::pair<iterator, bool> emplace(K&& k, V&& v) {
        return try_emplace(Key(std::forward<K>(k)), std::forward<V>(v));
    }
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(const Key& k, Args&&... args) {
        auto it = index_.find(k);
        if (it != index_.end()) return {items_.begin() + std::ptrdiff_t(it->second), false};
        index_.emplace(k, items_.size());
        items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(k),
                            std::forward_as_tuple(std::forward<Args>(args)...));
        return {items_.end() - 1, true};
    }

    size_type erase(const Key& k) {
        auto it = index_.find(k);
        if (it == index_.end()) return 0;
        items_.erase(items_.begin() + std::ptrdiff_t(it->second));
        index_.clear();
        for (size_type i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
        return 1;
    }

    friend bool operator==(const ConfigOrderedTable& a, const ConfigOrderedTable& b) {
        if (a.size() != b.size()) return false;
        for (const auto& kv : a.items_) {
            auto it = b.find(kv.first);
            if (it == b.end() || !(it->second == kv.second)) return false;
        }
        return true;
    }
    friend bool operator!=(const ConfigOrderedTable& a, const ConfigOrderedTable& b) { return !(a == b); }
    friend bool operator<(const ConfigOrderedTable& a, const ConfigOrderedTable& b) { return a.items_ < b.items_; }
    friend bool operator<=(const ConfigOrderedTable& a, const ConfigOrderedTable& b) { return !(b < a); }
    friend bool operator>(const ConfigOrderedTable& a, const ConfigOrderedTable& b) { return b < a; }
    friend bool operator>=(const ConfigOrderedTable& a, const ConfigOrderedTable& b) { return !(a < b); }

  private:
    storage_type items_;
    std::unordered_map<Key, size_type> index_;
};

using ConfigValue = toml::basic_value<toml::discard_comments, ConfigOrderedTable, std::vector>;
using ConfigTable = ConfigValue::table_type;
using ConfigArray = ConfigValue::array_type;

// One line from a library text: the "[error]" tag dropped, the excerpt's
// lines joined with single spaces and the gutter bars removed.
std::string config_flatten_message(std::string_view text);

// Parses a whole file. A syntax error becomes "TOML syntax error in {path}:
// {message}" (flattened); a file that cannot be opened (missing, a folder,
// unreadable, larger than 16 MiB) raises "toml::parse: file open error ->
// {path}".
ConfigValue config_parse_file(const std::filesystem::path& path);
// The reading half of config_parse_file, for a caller that parses the text
// itself: false with the message config_parse_file would raise in `error`
// (and the bare reason, "a FIFO, not a regular file", in `why`), errno kept.
bool config_read_file(const std::filesystem::path& path, std::string* text, std::string* error,
                      std::string* why = nullptr);
// The same over text already in memory; `name` stands for the file in messages.
ConfigValue config_parse_text(std::string_view text, const std::string& name);

// `key` of `table` as a double: integers converted, floats as they are; any
// other kind is the library's bad-cast error; a missing key its not-found error.
double toml_number(const ConfigValue& table, const std::string& key);

// Runs a reader and turns any multi-line text it throws into one line; other
// exceptions pass unchanged.
template <typename Fn>
auto config_one_line_errors(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::exception& e) {
        std::string_view w = e.what();
        if (w.find('\n') == std::string_view::npos) throw;
        throw std::runtime_error(config_flatten_message(w));
    }
}

}  // namespace PSXMorvekV4
