// Station tables: reading a 100,000-station table, and comparing two surveys
// of 100,000 stations each.
//   make bench   (or build/release/bench/table_bench)

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "core/exchange/survey_table.h"

namespace {

// Rows in each table, and the items counted per iteration; measured depths run from 0 to 99,999.
constexpr int kStations = 100'000;

// A hole turning slowly, a station every metre.
std::string Table(double turn) {
    std::string text = "md,inc,azi\n";
    char row[96];
    for (int i = 0; i < kStations; ++i) {
        const double inclination = 35 + 25 * std::sin(i * 1e-4);
        // `turn` shifts every azimuth by the same amount. The last row reads 129.9990 for a turn
        // of 0 and 130.9990 for 1; four decimals keep the 0.001 degree step between stations.
        const double azimuth = std::fmod(30 + i * 1e-3 + turn, 360.0);
        std::snprintf(row, sizeof row, "%d,%.4f,%.4f\n", i, inclination, azimuth);
        text += row;
    }
    return text;
}

void BM_ReadStationTable(benchmark::State& state) {
    const std::string text = Table(0);
    for (auto _ : state) {
        // A new table in each iteration, so its allocation is timed along with the parsing and the
        // placing; the text is built once, outside the loop.
        velarn::StationTable table;
        std::string error;
        if (!velarn::ParseStationTable(text, {}, table, error)) state.SkipWithError(error.c_str());
        velarn::PlaceStations(table.stations, {}, 30);
        benchmark::DoNotOptimize(table);
    }
    state.SetItemsProcessed(state.iterations() * kStations);
}
BENCHMARK(BM_ReadStationTable)->Unit(benchmark::kMillisecond);

void BM_CompareSurveys(benchmark::State& state) {
    velarn::StationTable a, b;
    std::string error;
    velarn::ParseStationTable(Table(0), {}, a, error);
    // Same depths and inclinations as the first table, with each azimuth one degree larger, so the
    // two paths drift apart down the hole.
    velarn::ParseStationTable(Table(1), {}, b, error);
    const auto pathA = velarn::PlaceStations(a.stations, {}, 30);
    const auto pathB = velarn::PlaceStations(b.stations, {}, 30);
    // Both paths are placed beforehand, so only the comparison is timed.
    for (auto _ : state) benchmark::DoNotOptimize(velarn::CompareSurveys(pathA, pathB));
    // An item is a pair of stations, one from each survey: 100,000 per iteration, not 200,000.
    state.SetItemsProcessed(state.iterations() * kStations);
}
BENCHMARK(BM_CompareSurveys)->Unit(benchmark::kMillisecond);

}  // namespace
