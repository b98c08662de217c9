/*
 * Quotes arguments into a Windows-style command line, and separately replaces the running process
 * with a new run of its own executable. For a relaunch, the argument list is built on the heap
 * from the process's own arguments plus the extras, then handed to execv. The list ends in a null
 * pointer and is freed here only if execv fails.
 */
#include "psx_host_relaunch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void put(std::string& out, char c, size_t n = 1) { out.append(n, c); }

std::string quote(const char* arg) {
    // Null and empty arguments fall through and become "", so they still hold their place in the
    // line.
    if (arg && *arg && !std::strpbrk(arg, " \t\n\v\"")) return arg;
    std::string out = "\"";
    for (const char* p = arg ? arg : ""; *p;) {
        size_t slashes = 0;
        while (*p == '\\') ++slashes, ++p;
        if (!*p) {
            put(out, '\\', slashes * 2);  // before the closing quote
            break;
        }
        if (*p == '"') {
            // Backslashes count as escapes only before a quote: one backslash and a quote become
            // three backslashes and the quote.
            put(out, '\\', slashes * 2 + 1);
        } else {
            put(out, '\\', slashes);
        }
        out += *p++;
    }
    out += '"';
    return out;
}

// The process's own arguments, NUL-separated in /proc/self/cmdline.
std::vector<std::string> own_args() {
    std::vector<std::string> args;
    FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (!f) return args;
    std::string cur;
    bool any = false;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        any = true;
        if (c == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += char(c);
        }
    }
    // Keeps a last argument that has no closing NUL.
    if (!cur.empty()) args.push_back(cur);
    std::fclose(f);
    if (!any) args.clear();
    return args;
}

}  // namespace

size_t psx_win_cmdline_quote(const char* arg, char* buf, size_t size) {
    const std::string q = quote(arg);
    if (buf && size > 0) {
        const size_t n = q.size() < size - 1 ? q.size() : size - 1;
        std::memcpy(buf, q.data(), n);
        buf[n] = 0;
    }
    // The full length without the NUL, even when the copy was cut: a result of `size` or more
    // means truncation.
    return q.size();
}

char* psx_win_cmdline_join(int argc, char** argv) {
    std::string all;
    for (int i = 0; i < argc; ++i) {
        if (i) all += ' ';
        all += quote(argv ? argv[i] : nullptr);
    }
    // The caller owns this block and releases it with free().
    char* out = static_cast<char*>(std::malloc(all.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, all.c_str(), all.size() + 1);
    return out;
}

int psx_relaunch_args(int argc, char** argv, char** extra, int extra_count, char*** out) {
    *out = nullptr;
    std::vector<std::string> args = own_args();
    // The caller's argv counts only when /proc gave nothing.
    if (args.empty())
        for (int i = 0; i < argc; ++i)
            if (argv && argv[i]) args.emplace_back(argv[i]);
    for (int i = 0; extra && i < extra_count; ++i)
        if (extra[i]) args.emplace_back(extra[i]);
    if (args.empty()) {
        errno = EINVAL;
        return 0;
    }
    // Zeroed with one spare slot, so the list is null-terminated even when a strdup fails halfway
    // and the free loop stops there.
    char** list = static_cast<char**>(std::calloc(args.size() + 1, sizeof(char*)));
    if (!list) return 0;
    for (size_t i = 0; i < args.size(); ++i)
        if (!(list[i] = strdup(args[i].c_str()))) {
            psx_relaunch_args_free(list);
            errno = ENOMEM;
            return 0;
        }
    *out = list;
    return int(args.size());
}

void psx_relaunch_args_free(char** args) {
    if (!args) return;
    for (char** p = args; *p; ++p) std::free(*p);
    std::free(args);
}

int psx_relaunch_self_with(int argc, char** argv, char** extra, int extra_count) {
    char** args = nullptr;
    if (!psx_relaunch_args(argc, argv, extra, extra_count, &args)) return 0;
    // A successful execv discards unwritten stdio buffers.
    std::fflush(nullptr);
    execv("/proc/self/exe", args);
    // Reached only when execv failed; its errno is kept across the frees.
    const int e = errno;
    psx_relaunch_args_free(args);
    errno = e;
    return 0;
}
