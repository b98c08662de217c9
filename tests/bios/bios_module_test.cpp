// BIOS module libraries: a fake build script (tests/bios/fake_bios_module_build.py,
// which compiles a shared object with the four exports) is run once, the next
// process loads the module from the cache, a module with a wrong code-generation
// hash is deleted and rebuilt, and broken modules are refused with their reasons.
// Each acquire runs in a child process, as the registry keeps a loaded module
// for the rest of its process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "psx_bios.h"
#include "psx_bios_module.h"
#include "psx_host_hash.h"

namespace fs = std::filesystem;

namespace {

const char* const kPython = "/usr/bin/python3";
const char* const kCompiler = "/usr/bin/cc";

PsxBiosImage s_bundled_image = {0x500, 0x4BA0, 0, 0x30000, 0, 0x80000, 0x12345678u, 0, "", "BUNDLED", 1};
void run(CPUState*, uint32_t) {}
void call(CPUState*, uint32_t, uint32_t) {}
PsxBiosBackend s_bundled = {&s_bundled_image, run, call, nullptr, 0, nullptr, 0};

// An install folder with a toolchain beside the "executable" and a BIOS
// image of a model the test adds to the known table.
struct Install {
    fs::path dir, bios, toolchain;
    uint32_t crc = 0;
    Install() {
        char tmpl[] = "/tmp/kv_bios_module_XXXXXX";
        dir = mkdtemp(tmpl);
        toolchain = dir / "overlay_toolchain";
        fs::create_directories(toolchain / "python");
        fs::create_symlink(kPython, toolchain / "python" / "python");
        fs::copy_file(fs::path(KV_SOURCE_DIR) / "tests/bios/fake_bios_module_build.py",
                      toolchain / "bios_module_build.py");
        std::ofstream(toolchain / "psxmorvek-bios") << "translator\n";
        std::ofstream(toolchain / "compiler.txt") << kCompiler << " \r\n";
        std::vector<char> image(0x80000);
        for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7 + (i >> 9));
        bios = dir / "SCPHTEST.BIN";
        std::ofstream(bios, std::ios::binary).write(image.data(), std::streamsize(image.size()));
        crc = crc32_compute(image.data(), image.size());
    }
    ~Install() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void configure(const std::string& text) const { std::ofstream(toolchain / "fake_build.cfg") << text; }
    int builds() const {
        std::ifstream in(toolchain / "builds.log");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    fs::path module() const {
        char path[1400];
        EXPECT_TRUE(psx_bios_module_cache_path(dir.c_str(), "SCPHTEST", crc, path, sizeof path));
        return path;
    }
};

// What one acquire in a fresh child process gave.
struct Outcome {
    bool loaded = false;
    std::string reason, image_id;
};

Outcome acquire_in_child(const Install& in, int build_allowed, bool check_second = false) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        psx_bios_registry_reset_for_tests();
        psx_bios_register(&s_bundled);
        psx_known_bios_images_add_for_tests({"SCPHTEST", "SCPH-TEST", in.crc, 0x80000, 0, 0});
        char msg[256] = {};
        PsxBiosBackend* b = psx_bios_module_acquire(in.bios.c_str(), in.dir.c_str(), build_allowed, msg, sizeof msg);
        // A second acquire returns the registered back end without the disk.
        if (b && check_second) {
            std::remove(in.module().c_str());
            if (psx_bios_module_acquire(in.bios.c_str(), in.dir.c_str(), 0, nullptr, 0) != b)
                std::snprintf(msg, sizeof msg, "second acquire differs");
        }
        const std::string text = std::string(b ? "1" : "0") + (b ? b->image->image_id : msg);
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Outcome o;
    if (text.empty()) return o;
    o.loaded = text[0] == '1';
    (o.loaded ? o.image_id : o.reason) = text.substr(1);
    return o;
}

bool have_tools() { return fs::exists(kPython) && fs::exists(kCompiler); }

TEST(BiosModule, BuiltOnceThenTheNextProcessLoadsTheCache) {
    if (!have_tools()) GTEST_SKIP() << "needs python3 and cc";
    Install in;
    Outcome o = acquire_in_child(in, 0);
    EXPECT_EQ(o.reason, "not built yet");
    EXPECT_EQ(in.builds(), 0);
    o = acquire_in_child(in, 1);
    ASSERT_TRUE(o.loaded) << o.reason;
    EXPECT_EQ(o.image_id, "FAKE_SCPHTEST");
    EXPECT_EQ(in.builds(), 1);
    ASSERT_TRUE(fs::is_regular_file(in.module()));
    // The next process finds it in the cache: no build, even where allowed.
    o = acquire_in_child(in, 0);
    ASSERT_TRUE(o.loaded) << o.reason;
    o = acquire_in_child(in, 1, /*check_second=*/true);
    ASSERT_TRUE(o.loaded) << o.reason;
    EXPECT_EQ(in.builds(), 1);
    std::ifstream f(in.toolchain / "builds.log");
    const std::string log(std::istreambuf_iterator<char>(f), {});
    EXPECT_NE(log.find("--stem SCPHTEST --out " + in.module().string()), std::string::npos) << log;
    EXPECT_NE(log.find("--compiler gcc --gcc " + std::string(kCompiler)), std::string::npos) << log;
}

TEST(BiosModule, ProbesTheToolchainAndTheCache) {
    Install in;
    psx_bios_registry_reset_for_tests();
    EXPECT_EQ(psx_bios_module_supported(in.dir.c_str()), 0);  // no bundled back end
    psx_bios_register(&s_bundled);
    psx_known_bios_images_add_for_tests({"SCPHTEST", "SCPH-TEST", in.crc, 0x80000, 0, 0});
    EXPECT_EQ(psx_bios_module_supported(in.dir.c_str()), 1);
    EXPECT_EQ(psx_bios_module_supported(""), 0);
    EXPECT_EQ(psx_bios_module_is_cached(in.bios.c_str(), in.dir.c_str()), 0);
    fs::create_directories(in.module().parent_path());
    std::ofstream(in.module()) << "x";
    EXPECT_EQ(psx_bios_module_is_cached(in.bios.c_str(), in.dir.c_str()), 1);
    EXPECT_NE(in.module().string().find("/cache/bios/"), std::string::npos);
    EXPECT_NE(in.module().string().find("/bm3_3f5fce5f_f0/SCPHTEST_"), std::string::npos);
    psx_known_bios_images_reset_for_tests();
    psx_bios_registry_reset_for_tests();
}

// compiler.txt names the outside compiler; a FIFO there must not hold the
// probe. A writer that opens without
// waiting succeeds only while the probe has the FIFO open for reading, and
// lets such a probe go on.
TEST(BiosModule, ACompilerListThatIsNoFileIsNotWaitedOn) {
    Install in;
    psx_bios_registry_reset_for_tests();
    psx_bios_register(&s_bundled);
    const fs::path list = in.toolchain / "compiler.txt";
    fs::remove(list);
    ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
    std::atomic<bool> done{false}, opened{false};
    std::thread writer([&] {
        while (!done) {
            const int fd = open(list.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) opened = true, close(fd);
            else usleep(1000);
        }
    });
    const int supported = psx_bios_module_supported(in.dir.c_str());
    done = true;
    writer.join();
    EXPECT_FALSE(opened) << "the probe opened the FIFO";
    EXPECT_EQ(supported, autocompile_toolchain_available());
    psx_bios_registry_reset_for_tests();
}

TEST(BiosModule, AWrongCodegenHashIsDeletedAndRebuilt) {
    if (!have_tools()) GTEST_SKIP() << "needs python3 and cc";
    Install in;
    in.configure("hash=0x0BADF00D\n");
    Outcome o = acquire_in_child(in, 1);
    EXPECT_FALSE(o.loaded);
    EXPECT_EQ(o.reason, "freshly built module rejected: codegen hash 0badf00d != host 3f5fce5f");
    ASSERT_TRUE(fs::is_regular_file(in.module()));
    // Not allowed to build: the stale module is deleted all the same.
    o = acquire_in_child(in, 0);
    EXPECT_EQ(o.reason, "not built yet");
    EXPECT_FALSE(fs::exists(in.module()));
    // A stale module with building allowed is replaced by a good one.
    acquire_in_child(in, 1);
    ASSERT_TRUE(fs::is_regular_file(in.module()));
    in.configure("hash=0x3F5FCE5F\n");
    const int before = in.builds();
    o = acquire_in_child(in, 1);
    ASSERT_TRUE(o.loaded) << o.reason;
    EXPECT_EQ(in.builds(), before + 1);
}

TEST(BiosModule, BrokenModulesAndBuildsAreRefused) {
    if (!have_tools()) GTEST_SKIP() << "needs python3 and cc";
    Install in;
    struct Case {
        const char* name;
        const char* cfg;
        const char* reason;
    };
    const Case cases[] = {
        {"missing exports", "mode=noexports\n", "freshly built module rejected: not a BIOS module (exports missing)"},
        {"no module written", "mode=nofile\n", "builder reported success but wrote no module"},
        {"the build fails", "mode=fail\n", "bios_module_build.py exited 3 (see log above)"},
    };
    for (const Case& c : cases) {
        in.configure(c.cfg);
        std::error_code ec;
        fs::remove(in.module(), ec);
        EXPECT_EQ(acquire_in_child(in, 1).reason, c.reason) << c.name;
    }
    // A cached file that is no library at all is refused and deleted.
    fs::create_directories(in.module().parent_path());
    std::ofstream(in.module()) << "not a library";
    char msg[256] = {};
    EXPECT_EQ(psx_bios_module_load(in.module().c_str(), msg, sizeof msg), nullptr);
    EXPECT_EQ(std::string(msg).rfind("dlopen failed (", 0), 0u) << msg;
    EXPECT_EQ(acquire_in_child(in, 0).reason, "not built yet");
    EXPECT_FALSE(fs::exists(in.module()));
    EXPECT_EQ(psx_bios_module_load((in.dir / "none.so").c_str(), msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "module file missing");
    // Reasons are cut to the caller's buffer.
    char small[8];
    psx_bios_module_load((in.dir / "none.so").c_str(), small, sizeof small);
    EXPECT_STREQ(small, "module ");
}

TEST(BiosModule, ImagesAndToolchainsThatCannotServe) {
    Install in;
    psx_bios_registry_reset_for_tests();
    char msg[256] = {};
    EXPECT_EQ(psx_bios_module_acquire(in.bios.c_str(), in.dir.c_str(), 1, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "no bundled backend (setup host)");
    psx_bios_register(&s_bundled);
    psx_bios_module_acquire(in.bios.c_str(), in.dir.c_str(), 1, msg, sizeof msg);
    EXPECT_STREQ(msg, "no shipped profile matches this image (size/CRC)");
    psx_known_bios_images_add_for_tests({"SCPHTEST", "SCPH-TEST", in.crc, 0x80001, 0, 0});  // another size
    psx_bios_module_acquire(in.bios.c_str(), in.dir.c_str(), 1, msg, sizeof msg);
    EXPECT_STREQ(msg, "no shipped profile matches this image (size/CRC)");
    psx_bios_module_acquire((in.dir / "missing.bin").c_str(), in.dir.c_str(), 1, msg, sizeof msg);
    EXPECT_STREQ(msg, "cannot read the BIOS file");
    psx_known_bios_images_add_for_tests({"SCPHTEST", "SCPH-TEST", in.crc, 0x80000, 0, 0});
    EXPECT_STREQ(psx_bios_module_known_id(in.crc, 0x80000), "SCPH-TEST");
    fs::remove(in.toolchain / "psxmorvek-bios");
    psx_bios_module_acquire(in.bios.c_str(), in.dir.c_str(), 1, msg, sizeof msg);
    EXPECT_STREQ(msg, "no overlay toolchain beside the executable (or no compiler)");
    EXPECT_EQ(psx_bios_module_supported(in.dir.c_str()), 0);
    const std::string deep = in.dir.string() + "/" + std::string(1400, 'd');
    psx_bios_module_acquire(in.bios.c_str(), deep.c_str(), 1, msg, sizeof msg);
    EXPECT_STREQ(msg, "cache path too long");
    psx_known_bios_images_reset_for_tests();
    psx_bios_registry_reset_for_tests();
}

TEST(BiosModule, CallbackRecordIsFilledInOrder) {
    PsxBiosModuleCallbacks r;
    std::memset(&r, 0xAB, sizeof r);
    psx_bios_module_fill_callbacks(&r);
    EXPECT_EQ(r.size, 200u);
    EXPECT_NE(r.psx_arith_overflow, nullptr);
    EXPECT_EQ(r.g_psx_bios_hle_hook, reinterpret_cast<void*>(&g_psx_bios_hle_hook));
    EXPECT_EQ(r.debug_server_log_probe, nullptr);
    EXPECT_NE(r.g_psx_func_override_hook, nullptr);
}

}  // namespace
