// libmx benchmarks: 2.5 million double scalars created and destroyed, and the
// frame converter's struct array (2.5 M elements of four double scalars and a
// 64-byte column). Memory per array is the growth of the process's resident
// set while the arrays are alive, measured on the first run in a fresh process
// (later runs reuse the freed headers and would show 0). Array headers come
// from libmx's own chunks, so the heap statistics of malloc do not see them.
#include <matrix.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kCount = 2500000;

size_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

struct Footprint {
    bool measured = false;
    double rssPerItem = 0;
};

// Runs make() once with the arrays kept alive, measuring what they cost.
template <typename Make, typename Release>
void measureOnce(Footprint &fp, size_t items, Make make, Release release) {
    if (fp.measured) return;
    size_t rss0 = residentBytes();
    make();
    size_t rss1 = residentBytes();
    release();
    fp.rssPerItem = double(rss1 - rss0) / double(items);
    fp.measured = true;
}

void BM_DoubleScalars(benchmark::State &state) {
    std::vector<mxArray *> arrays(kCount);
    static Footprint fp;
    auto make = [&] {
        for (size_t i = 0; i < kCount; ++i) arrays[i] = mxCreateDoubleScalar(double(i));
    };
    auto release = [&] {
        for (mxArray *a : arrays) mxDestroyArray(a);
    };
    measureOnce(fp, kCount, make, release);
    for (auto _ : state) {
        make();
        benchmark::DoNotOptimize(arrays.data());
        release();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
    state.counters["rss_bytes_per_scalar"] = fp.rssPerItem;
}
BENCHMARK(BM_DoubleScalars)->Unit(benchmark::kMillisecond);

void BM_FrameStruct(benchmark::State &state) {
    static const char *names[] = {"startv", "frameLen", "type", "data", "endv"};
    mxArray *s = nullptr;
    static Footprint fp;
    auto make = [&] {
        s = mxCreateStructMatrix(kCount, 1, 5, names);
        for (size_t i = 0; i < kCount; ++i) {
            mxSetField(s, i, "startv", mxCreateDoubleScalar(2863311530.0));
            mxSetField(s, i, "frameLen", mxCreateDoubleScalar(80));
            mxSetField(s, i, "type", mxCreateDoubleScalar(1));
            mxArray *d = mxCreateNumericMatrix(8, 1, mxDOUBLE_CLASS, mxREAL);
            std::memset(mxGetData(d), 1, 64);
            mxSetField(s, i, "data", d);
            mxSetField(s, i, "endv", mxCreateDoubleScalar(1431655765.0));
        }
    };
    auto release = [&] { mxDestroyArray(s); };
    measureOnce(fp, kCount, make, release);
    for (auto _ : state) {
        make();
        benchmark::DoNotOptimize(s);
        release();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount) * 5);
    state.counters["rss_bytes_per_element"] = fp.rssPerItem;
}
BENCHMARK(BM_FrameStruct)->Unit(benchmark::kMillisecond);

// One array of each common kind, created and destroyed.
void BM_CreateDestroy(benchmark::State &state) {
    const int kind = int(state.range(0));
    for (auto _ : state) {
        mxArray *a = nullptr;
        switch (kind) {
        case 0: a = mxCreateDoubleScalar(1); break;
        case 1: a = mxCreateNumericMatrix(8, 1, mxDOUBLE_CLASS, mxREAL); break;
        case 2: a = mxCreateNumericMatrix(1024, 1, mxDOUBLE_CLASS, mxREAL); break;
        case 3: a = mxCreateString("framedata"); break;
        }
        benchmark::DoNotOptimize(a);
        mxDestroyArray(a);
    }
    static const char *labels[] = {"double scalar", "8x1 double", "1024x1 double", "string"};
    state.SetLabel(labels[kind]);
}
BENCHMARK(BM_CreateDestroy)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
