// histogram.cpp - bucketing, merging, quantiles and the file form of a draw-time histogram.
#include "histogram.h"

#include <cstdio>

namespace tuc_bench {

// The highest set bit gives the octave and the four bits below it the sixteenth. For 100 ns the
// octave is 6, sub is (100 >> 2) & 15 = 9, and the bucket is 32 + 16 + 9 = 57. The early return
// also keeps zero from __builtin_clzll, which is undefined for it.
int Histogram::Bucket(std::uint64_t ns) {
    if (ns < kExact) return static_cast<int>(ns);
    int octave = 63 - __builtin_clzll(ns);  // 5 or more
    const int sub = static_cast<int>((ns >> (octave - 4)) & (kPerOctave - 1));
    const int bucket = kExact + (octave - 5) * kPerOctave + sub;
    return bucket < kBuckets ? bucket : kBuckets - 1;
}

// Inverse of Bucket: 57 gives octave 6, sub 9 and width 4, so 25 * 4 + 2 = 102, the middle of 100
// to 104.
double Histogram::Middle(int bucket) {
    if (bucket < kExact) return bucket;
    const int octave = (bucket - kExact) / kPerOctave + 5;
    const int sub = (bucket - kExact) % kPerOctave;
    const double width = static_cast<double>(1ull << (octave - 4));
    return (kPerOctave + sub) * width + width / 2;
}

void Histogram::Merge(const Histogram& other) {
    for (int b = 0; b < kBuckets; ++b) counts_[b] += other.counts_[b];
    total_ += other.total_;
    if (other.max_ > max_) max_ = other.max_;
}

double Histogram::Quantile(double q) const {
    if (total_ == 0) return 0;
    // The rank of the draw wanted, counted from 1.
    const double rank = q * static_cast<double>(total_);
    std::uint64_t seen = 0;
    for (int b = 0; b < kBuckets; ++b) {
        seen += counts_[b];
        // Skipping empty buckets matters for q = 0, where rank 0 would otherwise be met by bucket
        // 0.
        if (static_cast<double>(seen) >= rank && counts_[b] != 0) {
            const double middle = Middle(b);
            // A middle can exceed every recorded time: a single draw of 100 ns has middle 102 and
            // is reported as 100.
            return middle < static_cast<double>(max_) ? middle : static_cast<double>(max_);
        }
    }
    return static_cast<double>(max_);
}

bool Histogram::Save(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // The object's raw bytes are the format, so Load must run in a build with the same bucket
    // constants and field layout.
    const bool ok = std::fwrite(this, sizeof *this, 1, f) == 1;
    return std::fclose(f) == 0 && ok;
}

bool Histogram::Load(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool ok = std::fread(this, sizeof *this, 1, f) == 1;
    std::fclose(f);
    return ok;
}

}  // namespace tuc_bench
