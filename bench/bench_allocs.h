// Every operator new of the benchmark program (replay_bench.cpp counts them),
// so a benchmark can show that its loop allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint64_t> g_bench_news;
