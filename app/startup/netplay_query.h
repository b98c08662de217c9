// --netplay-query: another process (a launcher that negotiated a match) asks
// this build about the match; the answer is one JSON object in a file.
#pragma once

#include <string>

struct MorvekLauncherCSettings;

// Answers the query file's "handoff_query" ("identity" or "settle") into
// "<query_path>.answer". 0 when the answer was written, else 1: start-up
// exits with it.
int netplay_answer_query(const std::string& query_path, const MorvekLauncherCSettings& settings,
                         const std::string& disc_path);

// A JSON string of `value` as the answer writes it: quotes and backslashes
// escaped, control characters as spaces.
std::string netplay_query_json_text(const std::string& value);
