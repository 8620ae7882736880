// libmx benchmarks: 2.5 million double scalars created and destroyed, and the
// frame converter's struct array (2.5 M elements of four double scalars and a
// 64-byte column). Memory per array is the growth of the process's resident
// set while the arrays are alive, measured once per workload in a fresh run of
// the program (in a process that has freed arrays before, new ones reuse
// resident headers and would show less). Array headers come from libmx's own
// chunks, so malloc's heap statistics would not see them.
#include <matrix.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kCount = 2500000;

size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Resident bytes per item of one workload, measured in a fresh process: the
// benchmark runs itself again with --mx-footprint=NAME and reads the figure.
double footprint(const char *name)
{
    char cmd[4096];
    ssize_t n = readlink("/proc/self/exe", cmd, sizeof cmd - 64);
    if (n <= 0)
        return -1;
    std::snprintf(cmd + n, sizeof cmd - size_t(n), " --mx-footprint=%s", name);
    double perItem = -1;
    if (FILE *p = popen(cmd, "r")) {
        if (std::fscanf(p, "%lf", &perItem) != 1)
            perItem = -1;
        pclose(p);
    }
    return perItem;
}

void makeScalars(std::vector<mxArray *> &arrays)
{
    for (size_t i = 0; i < arrays.size(); ++i)
        arrays[i] = mxCreateDoubleScalar(double(i));
}

mxArray *makeFrames(size_t count)
{
    static const char *names[] = {"startv", "frameLen", "type", "data", "endv"};
    mxArray *s = mxCreateStructMatrix(count, 1, 5, names);
    for (size_t i = 0; i < count; ++i) {
        mxSetField(s, i, "startv", mxCreateDoubleScalar(2863311530.0));
        mxSetField(s, i, "frameLen", mxCreateDoubleScalar(80));
        mxSetField(s, i, "type", mxCreateDoubleScalar(1));
        mxArray *d = mxCreateNumericMatrix(8, 1, mxDOUBLE_CLASS, mxREAL);
        std::memset(mxGetData(d), 1, 64);
        mxSetField(s, i, "data", d);
        mxSetField(s, i, "endv", mxCreateDoubleScalar(1431655765.0));
    }
    return s;
}

double scalarBytes = -1, frameBytes = -1;

void BM_DoubleScalars(benchmark::State &state)
{
    std::vector<mxArray *> arrays(kCount);
    for (auto _ : state) {
        makeScalars(arrays);
        benchmark::DoNotOptimize(arrays.data());
        for (mxArray *a : arrays)
            mxDestroyArray(a);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
    state.counters["rss_bytes_per_scalar"] = scalarBytes;
}
BENCHMARK(BM_DoubleScalars)->Unit(benchmark::kMillisecond);

// The frame converter's 2.5 M-element struct: 12.5 M arrays and 12.5 M mxSetField.
void BM_FrameStruct(benchmark::State &state)
{
    for (auto _ : state) {
        mxArray *s = makeFrames(kCount);
        benchmark::DoNotOptimize(s);
        mxDestroyArray(s);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount) * 5);
    state.counters["rss_bytes_per_element"] = frameBytes;
}
BENCHMARK(BM_FrameStruct)->Unit(benchmark::kMillisecond);

// One array of each common kind, created and destroyed.
void BM_CreateDestroy(benchmark::State &state)
{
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

int main(int argc, char **argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--mx-footprint=", 15) == 0) {
        std::vector<mxArray *> arrays(kCount);
        size_t rss0 = residentBytes();
        if (std::strcmp(argv[1] + 15, "scalars") == 0)
            makeScalars(arrays);
        else
            makeFrames(kCount);
        std::printf("%.2f\n", double(residentBytes() - rss0) / double(kCount));
        return 0;
    }
    scalarBytes = footprint("scalars");
    frameBytes = footprint("frames");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
