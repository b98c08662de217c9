// The memory card manager and the Mods features list, per frame:
// BM_CardViewsTwoFullCards refreshes both views from the card service with
// two full cards (15 saves of one block, three icon frames each), what
// every command costs; goal well under a millisecond. BM_ModFeatureList300
// builds the sorted, searched features list over a catalogue of 300
// features, as the features page does every frame; goal well under a
// millisecond, so the page's cost follows the rows it draws.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../launcher/shell/card_manager.h"
#include "../launcher/shell/mods_catalog.h"
#include "card_images.h"
#include "cards/card_drafts.h"

namespace {

namespace fs = std::filesystem;

void BM_CardViewsTwoFullCards(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("kv_card_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<cardimg::SaveSpec> full;
    for (int i = 0; i < 15; ++i) full.push_back({"BASLUS-000" + std::to_string(10 + i), 1, "Save", 3});
    const std::vector<uint8_t> img = cardimg::make_card(full);
    LauncherModel model{};
    model.info.card_manager_api = card_service_table();
    for (int s = 0; s < 2; ++s) {
        const fs::path p = dir / ("c" + std::to_string(s) + ".mcd");
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
        std::snprintf(model.settings.memcard_path[s], 512, "%s", p.c_str());
    }
    card_manager_ui::open_manager(&model);
    for (auto _ : state) {
        // A command that changes nothing but refreshes both views.
        card_manager_ui::command(MORVEK_CARD_BACKUP_PRIMARY, 0, 0, 0, dir, false, card_manager_ui::kCurrentRevision);
        benchmark::DoNotOptimize(card_manager_ui::cards[1].card.saves.size());
    }
    state.counters["saves"] =
        double(card_manager_ui::cards[0].card.saves.size() + card_manager_ui::cards[1].card.saves.size());
    card_manager_ui::shutdown();
    fs::remove_all(dir);
}
BENCHMARK(BM_CardViewsTwoFullCards)->Unit(benchmark::kMicrosecond);

std::vector<MorvekLauncherCModFeature> g_features;
int32_t fcount(void*) { return int32_t(g_features.size()); }
int32_t fget(void*, int32_t i, MorvekLauncherCModFeature* out) {
    *out = g_features[size_t(i)];
    return 1;
}
int32_t fenable(void*, const char*, const char*, int32_t) { return 1; }

void BM_ModFeatureList300(benchmark::State& state) {
    g_features.clear();
    for (int i = 0; i < 300; ++i) {
        MorvekLauncherCModFeature f{};
        std::snprintf(f.package_id, sizeof f.package_id, "pack.%d", i / 10);
        std::snprintf(f.id, sizeof f.id, "feature-%d", i);
        std::snprintf(f.name, sizeof f.name, "Feature %03d", 299 - i);
        std::snprintf(f.group, sizeof f.group, "Group %d", i % 7);
        std::snprintf(f.description, sizeof f.description, "What feature %d changes in the game.", i);
        f.channel = i % 3;
        g_features.push_back(f);
    }
    MorvekLauncherCModProvider p{};
    p.feature_count = fcount;
    p.feature_get = fget;
    p.feature_enable = fenable;
    LauncherModel model{};
    model.mod_provider = &p;
    std::snprintf(model.mods_search, sizeof model.mods_search, "%s", state.range(0) ? "exper" : "");
    size_t n = 0;
    for (auto _ : state) n = mods_feature_list(&model).items.size();
    state.counters["items"] = double(n);
}
BENCHMARK(BM_ModFeatureList300)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
