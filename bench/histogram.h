// histogram.h - the times of single draws, counted in buckets of a sixteenth of an octave, so
// that one process can time every draw it makes and the parent can merge the processes.
#ifndef TUCMANAGER_BENCH_HISTOGRAM_H
#define TUCMANAGER_BENCH_HISTOGRAM_H

#include <cstdint>
#include <string>

#include <time.h>

namespace tuc_bench {

// The clock every timed draw is read with: CLOCK_MONOTONIC, which the C library reads in user
// space (the vDSO) without a system call, in nanoseconds.
inline std::uint64_t NowNs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

class Histogram {
public:
    static constexpr int kExact = 32;      // below this many ns, one bucket per ns
    static constexpr int kPerOctave = 16;  // buckets per doubling above it
    static constexpr int kBuckets = kExact + 36 * kPerOctave;  // up to about 18 minutes

    void Add(std::uint64_t ns) {
        ++counts_[Bucket(ns)];
        ++total_;
        if (ns > max_) max_ = ns;
    }
    void Merge(const Histogram& other);
    std::uint64_t Total() const { return total_; }
    std::uint64_t Max() const { return max_; }
    // The time below which the fraction `q` of the draws lie: the middle of its bucket, within
    // 3 per cent of the true value.
    double Quantile(double q) const;

    // The histogram as a file of the run's tree, written by the child and read by the parent.
    bool Save(const std::string& path) const;
    bool Load(const std::string& path);

private:
    static int Bucket(std::uint64_t ns);
    static double Middle(int bucket);

    std::uint64_t counts_[kBuckets] = {};  // draws per bucket
    std::uint64_t total_ = 0;              // draws in all buckets
    std::uint64_t max_ = 0;                // the longest draw, exact
};

}  // namespace tuc_bench

#endif  // TUCMANAGER_BENCH_HISTOGRAM_H
