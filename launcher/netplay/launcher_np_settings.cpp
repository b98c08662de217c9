// The network settings (lobby URL, the address and port offered when
// hosting), kept for the next run in the launcher's user folder and written
// atomically. Line breaks never reach a value: a URL holding one would
// otherwise write a line of its own.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "psx_host_atomic_file.h"

namespace {

std::string config_root() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config";
    return {};
}

std::string clean(const char* v) {
    std::string s;
    for (const char* p = v ? v : ""; *p; ++p)
        if (*p != '\r' && *p != '\n') s += *p;
    return s;
}

template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    np_copy_utf8(dst, N, s.c_str());
}

}  // namespace

std::string np_network_settings_path() {
    const std::string root = config_root();
    return root.empty() ? std::string() : root + "/psxmorvek/netplay/network settings";
}

bool np_save_network_settings(const LauncherModel* m) {
    const std::string path = np_network_settings_path();
    if (!m || path.empty()) return false;
    const std::string root = config_root();
    mkdir(root.c_str(), 0755);
    mkdir((root + "/psxmorvek").c_str(), 0755);
    mkdir((root + "/psxmorvek/netplay").c_str(), 0755);
    const char* ip = m->np.preferred_ip[0] ? m->np.preferred_ip : m->host_ip;
    // The address the player saved, not one a variable gives this run.
    const std::string text = "lobby_url=" + clean(m->np.saved_lobby_url) + "\npreferred_ip=" + clean(ip) +
                             "\npreferred_port=" + clean(m->host_port) + "\n";
    return morvek_atomic_file_store(path.c_str(), text.data(), text.size()) == 1;
}

bool np_load_network_settings(LauncherModel* m) {
    const std::string path = np_network_settings_path();
    if (!m || path.empty()) return false;
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string line;
    while (std::getline(f, line)) {
        if (line.size() > 320) line.resize(320);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (value.empty()) continue;
        if (key == "lobby_url") put(m->lobby_url, value), put(m->np.saved_lobby_url, value);
        else if (key == "preferred_ip") put(m->np.preferred_ip, value), put(m->host_ip, value);
        else if (key == "preferred_port") put(m->host_port, value);
    }
    return true;
}
