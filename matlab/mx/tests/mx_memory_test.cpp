// libmx managed memory: mxMalloc family and the host-call recording; array
// headers from the slabs handed between threads, and (under AddressSanitizer)
// the slots of destroyed arrays poisoned.
#include <matrix.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define MX_TEST_ASAN 1
#endif

namespace {

TEST(MxMemory, AllocationContract)
{
    auto *z = static_cast<unsigned char *>(mxCalloc(100, 3));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(z[i], 0);
    // aligned as malloc's blocks: 16 bytes on 64-bit hosts, 8 on 32-bit Windows
    EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % (2 * sizeof(void *)), 0u);
    void *e1 = mxCalloc(0, 8), *e2 = mxMalloc(0);
    EXPECT_NE(e1, nullptr);
    EXPECT_NE(e2, nullptr);
    EXPECT_NE(e1, e2);
    EXPECT_EQ(mxCalloc(SIZE_MAX, 2), nullptr);
    EXPECT_EQ(mxCalloc(2, SIZE_MAX), nullptr);

    std::memset(z, 7, 300);
    auto *g = static_cast<unsigned char *>(mxRealloc(z, 100000));
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(g[i], 7);
    EXPECT_EQ(mxRealloc(g, SIZE_MAX - 8), nullptr);  // old block left as it was
    EXPECT_EQ(g[299], 7);
    void *fresh = mxRealloc(nullptr, 10);
    EXPECT_NE(fresh, nullptr);
    for (void *p : {static_cast<void *>(g), e1, e2, fresh})
        mxFree(p);
}

// Every path through a host call: freed by the gateway, reallocated, handed
// to an array, left behind. ASan reports a leak or a double free if the
// recording loses track of one of them.
TEST(MxMemory, HostCallReleasesWhatIsLeft)
{
    void *before = mxMalloc(64);  // not recorded: must survive the call
    std::memset(before, 1, 64);
    mxArray *arr = mxCreateDoubleMatrix(0, 0, mxREAL);

    mxHostBeginCall();
    std::vector<void *> left;
    for (int i = 0; i < 1000; ++i)
        left.push_back(mxCalloc(i + 1, 8));
    for (int i = 0; i < 1000; i += 3)
        mxFree(left[i]);  // gateway frees some itself
    for (int i = 1; i < 1000; i += 3)
        left[i] = mxRealloc(left[i], 4096);  // moves some
    void *adopted = mxCalloc(4, sizeof(double));
    mxSetData(arr, adopted);  // the array owns it now
    mwSize d[2] = {2, 2};
    mxSetDimensions(arr, d, 2);
    char *text = mxArrayToString(mxGetField(nullptr, 0, "x"));
    EXPECT_EQ(text, nullptr);
    mxArray *s = mxCreateString("gone");
    char *leftText = mxArrayToString(s);  // left to the host
    EXPECT_STREQ(leftText, "gone");
    mxDestroyArray(s);
    mxHostEndCall();

    EXPECT_EQ(static_cast<unsigned char *>(before)[63], 1);
    mxFree(before);
    mxGetPr(arr)[3] = 1.5;  // still the array's
    EXPECT_EQ(mxGetPr(arr)[3], 1.5);
    mxDestroyArray(arr);

    // After the call, blocks are the caller's again.
    void *after = mxMalloc(32);
    mxHostBeginCall();
    mxHostEndCall();
    std::memset(after, 2, 32);
    mxFree(after);
}

TEST(MxMemory, RecordingFromManyThreads)
{
    mxHostBeginCall();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            std::vector<void *> mine;
            for (int i = 0; i < 2000; ++i) {
                mine.push_back(mxCalloc(16 + (i % 7), 1));
                if (i % 2) {
                    mxFree(mine.back());
                    mine.pop_back();
                }
                if (i % 5 == 0 && !mine.empty())
                    mine.back() = mxRealloc(mine.back(), 256 + t);
            }
            // Arrays created and destroyed on worker threads, too.
            for (int i = 0; i < 5000; ++i)
                mxDestroyArray(mxCreateDoubleScalar(i));
        });
    for (auto &th : threads)
        th.join();
    mxHostEndCall();
}

TEST(MxMemory, ArraysOutliveTheirThread)
{
    std::vector<mxArray *> made(10000);
    std::thread([&] {
        for (size_t i = 0; i < made.size(); ++i)
            made[i] = mxCreateDoubleScalar(double(i));
    }).join();
    for (size_t i = 0; i < made.size(); ++i) {
        ASSERT_EQ(mxGetScalar(made[i]), double(i));
        mxDestroyArray(made[i]);
    }
    // Threads that end hand their free headers on to the next ones.
    for (int round = 0; round < 4; ++round) {
        std::thread([&] {
            for (size_t i = 0; i < made.size(); ++i)
                made[i] = mxCreateDoubleMatrix(1, 1 + i % 40, mxREAL);
            for (size_t i = 0; i < made.size(); i += 2)
                mxDestroyArray(made[i]);
        }).join();
        for (size_t i = 1; i < made.size(); i += 2) {
            ASSERT_EQ(mxGetN(made[i]), 1 + i % 40);
            mxDestroyArray(made[i]);
        }
    }
}

// Arrays made on some threads are destroyed on others while all of them run,
// and threads end and start meanwhile: headers move between the threads'
// caches and through the shared pool, and each keeps its value.
TEST(MxMemory, HeadersPassBetweenRunningThreads)
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<mxArray *> queue;
    int producing = 0;
    auto produce = [&](int id) {
        for (int i = 0; i < 3000; ++i) {
            mxArray *a = i % 3 ? mxCreateDoubleScalar(id * 10000 + i)
                               : mxCreateDoubleMatrix(1, 1 + i % 30, mxREAL);
            if (i % 3 == 0)
                mxGetPr(a)[0] = id * 10000 + i;
            std::lock_guard<std::mutex> g(lock);
            queue.push_back(a);
            wake.notify_one();
        }
        std::lock_guard<std::mutex> g(lock);
        --producing;
        wake.notify_all();
    };
    std::vector<int> bad(3, 0);
    auto consume = [&](int k) {
        for (;;) {
            mxArray *a;
            {
                std::unique_lock<std::mutex> g(lock);
                wake.wait(g, [&] { return !queue.empty() || producing == 0; });
                if (queue.empty())
                    return;
                a = queue.front();
                queue.pop_front();
            }
            double v = mxGetPr(a)[0];
            int i = static_cast<int>(v) % 10000;
            size_t columns = i % 3 ? 1 : static_cast<size_t>(1 + i % 30);
            if (i < 0 || i >= 3000 || mxGetN(a) != columns || !mxIsDouble(a))
                ++bad[k];
            mxDestroyArray(a);
            // some of the consumer's own, from the headers it has just freed
            mxDestroyArray(mxCreateDoubleScalar(v));
        }
    };
    for (int wave = 0; wave < 3; ++wave) {
        SCOPED_TRACE(wave);
        producing = 4;
        std::vector<std::thread> threads;
        for (int id = 0; id < 4; ++id)
            threads.emplace_back(produce, id);
        for (int k = 0; k < 3; ++k)
            threads.emplace_back(consume, k);
        for (auto &t : threads)
            t.join();
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(bad, std::vector<int>(3, 0));
    }
}

// A destroyed array's header goes back to its slab; under AddressSanitizer
// its slot is poisoned until it is handed out again, so a use after the
// destruction is reported as with malloc.
TEST(MxMemory, DestroyedArrayIsPoisoned)
{
#ifdef MX_TEST_ASAN
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *names[] = {"f"};
    auto uses = [](mxArray *a) {
        mxDestroyArray(a);
        return mxGetNumberOfElements(a);
    };
    EXPECT_DEATH(uses(mxCreateDoubleScalar(1)), "use-after-poison");
    EXPECT_DEATH(uses(mxCreateDoubleMatrix(3, 4, mxREAL)), "use-after-poison");
    EXPECT_DEATH(uses(mxCreateStructMatrix(1, 1, 1, names)), "use-after-poison");
#else
    GTEST_SKIP() << "needs AddressSanitizer (the asan-ubsan build)";
#endif
}

}  // namespace
