// InitializeFFT when memory runs out: the table's message on standard output and exit status 1.
// The child of each death test caps its address space and uses the heap up, so that the real
// allocator refuses the table.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "realfft.h"

namespace {

// Leaves a heap on which nothing of 16 bytes or more can be allocated, except that `keep`
// bytes (if not 0) are freed again at the end.
void exhaust_memory(size_t keep) {
    dup2(2, 1); // the death test reads standard error
    setvbuf(stdout, nullptr, _IONBF, 0);
    long pages = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld", &pages) != 1) pages = 0;
        fclose(f);
    }
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = (rlim_t)pages * sysconf(_SC_PAGESIZE) + (8 << 20);
    setrlimit(RLIMIT_AS, &limit);
    void *kept = keep ? malloc(keep) : nullptr;
    for (size_t size = 1 << 20; size >= 16; size /= 2) {
        void *volatile p = nullptr; // read back, so that the allocations stay
        do {
            p = malloc(size);
        } while (p != nullptr);
    }
    free(kept);
}

// AddressSanitizer and ThreadSanitizer bring their own allocators, which do not run out this way.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

} // namespace

TEST(FftAllocationDeathTest, SineTableFirst) {
    if (sanitized()) GTEST_SKIP() << "the sanitizer's allocator does not run out this way";
    EXPECT_EXIT(
        {
            exhaust_memory(0);
            tolv::InitializeFFT(2048);
        },
        testing::ExitedWithCode(1), "^Error allocating memory for Sine table\\.\n$");
}

TEST(FftAllocationDeathTest, BitReversedWhenOnlyTheSineTableFits) {
    if (sanitized()) GTEST_SKIP() << "the sanitizer's allocator does not run out this way";
    // fftlen 2048: the sine table is 4096 bytes, BitReversed 2048.
    EXPECT_EXIT(
        {
            exhaust_memory(4096);
            tolv::InitializeFFT(2048);
        },
        testing::ExitedWithCode(1), "^Error allocating memory for BitReversed\\.\n$");
}
