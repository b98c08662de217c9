// The TOML library's parser for its default document (`toml::value`) is
// compiled once, in runtime/toml/toml_parse_instance.cpp: every reader that
// instantiated it spent most of its own compile optimising the same parser.
// Include this instead of <toml.hpp> wherever `toml::parse` reads a
// `toml::value`; the parser's code and results are the library's own.
#pragma once

#include <istream>
#include <string>
#include <toml.hpp>

extern template toml::basic_value<toml::discard_comments, std::unordered_map, std::vector>
toml::parse<toml::discard_comments, std::unordered_map, std::vector>(std::istream&, const std::string&);
