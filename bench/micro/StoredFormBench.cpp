// Parsing a stored form whose object has very many keys (an analyzer report
// full of unknown keys, say) must stay linear in the text's length.
#include "data/StoredForm.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

namespace {

// {"unknown000000":0,"unknown000001":1,…}: about 20 bytes a key.
std::string objectWithKeys(std::int64_t count) {
    std::string text = "{";
    for (std::int64_t i = 0; i < count; ++i) {
        std::string key = std::to_string(i);
        key.insert(0, 6 - std::min<std::size_t>(6, key.size()), '0');
        text += (i == 0 ? "\"unknown" : ",\"unknown") + key + "\":" + std::to_string(i);
    }
    return text + "}";
}

void StoredParseManyKeys(benchmark::State& state) {
    const std::string text = objectWithKeys(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dornave::stored::parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["keys"] = static_cast<double>(state.range(0));
}
BENCHMARK(StoredParseManyKeys)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// The insertion-ordered JSON type looks keys up linearly, so its parse is
// quadratic in the number of keys: kept as the reference the stored form
// must stay clear of (at a tenth of the keys, or it would run for minutes).
void OrderedJsonParseManyKeys(benchmark::State& state) {
    const std::string text = objectWithKeys(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["keys"] = static_cast<double>(state.range(0));
}
BENCHMARK(OrderedJsonParseManyKeys)->Arg(20'000)->Unit(benchmark::kMillisecond);

} // namespace
