// The one instance of the TOML library's parser for `toml::value`
// (psx_toml_parse.h).
#include "psx_toml_parse.h"

template toml::basic_value<toml::discard_comments, std::unordered_map, std::vector>
toml::parse<toml::discard_comments, std::unordered_map, std::vector>(std::istream&, const std::string&);
