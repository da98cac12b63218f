#pragma once

// Figures for the benchmarks: samples summed up as min / median / p99 / max
// over several rounds, failures counted on their own (a failed transaction
// is never folded into a timing), and a plain reference of the protocol's
// pacing run in the same process, so that a ratio against it stays
// meaningful on a machine that other work slows down.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench
{
// Fewer rounds than this give no median worth printing.
constexpr int kMinRounds = 5;

inline double msOf(const timespec &ts)
{
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// CLOCK_MONOTONIC in ms: the clock the reference sleeps on.
inline double monoMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return msOf(ts);
}

inline double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return msOf(ts);
}

inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return msOf(ts);
}

// The resident memory of a process (this one when pid is 0) in MB, from
// /proc; -1 when it cannot be read.
inline double residentMb(long pid = 0)
{
    const std::string path = pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    double mb = -1;
    while (std::fgets(line, sizeof line, f)) {
        long kb = 0;
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) {
            mb = double(kb) / 1024.0;
            break;
        }
    }
    std::fclose(f);
    return mb;
}

// The rounds a bench was asked for on its command line, never fewer than kMinRounds.
inline int roundsArg(int argc, char **argv, int index = 1)
{
    const int asked = argc > index ? std::atoi(argv[index]) : 0;
    return std::max(kMinRounds, asked);
}

// One figure's samples, in the order taken.
class Samples
{
public:
    void add(double v) { values_.push_back(v); }
    void add(const Samples &other) { values_.insert(values_.end(), other.values_.begin(), other.values_.end()); }
    void clear() { values_.clear(); }
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    const std::vector<double> &values() const { return values_; }

    // The p-quantile (0 .. 1) by the nearest rank; 0 when there is no sample.
    double quantile(double p) const
    {
        if (values_.empty())
            return 0;
        std::vector<double> v = values_;
        const auto rank = size_t(std::ceil(std::clamp(p, 0.0, 1.0) * double(v.size())));
        const size_t at = std::min(v.size() - 1, rank == 0 ? 0 : rank - 1);
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(at), v.end());
        return v[at];
    }
    double min() const { return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end()); }
    double max() const { return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end()); }
    double median() const { return quantile(0.5); }
    double p99() const { return quantile(0.99); }
    double mean() const
    {
        double sum = 0;
        for (const double v : values_)
            sum += v;
        return values_.empty() ? 0 : sum / double(values_.size());
    }

private:
    std::vector<double> values_;
};

// A named figure: its samples, how often the measured thing failed, and how
// it prints. A target, when given, is an upper bound on the median.
class Figure
{
public:
    Figure(std::string name, std::string unit, int decimals = 3)
        : name_(std::move(name)), unit_(std::move(unit)), decimals_(decimals)
    {
    }

    void add(double v) { samples_.add(v); }
    void fail(int count = 1) { failures_ += count; }
    int failures() const { return failures_; }
    const Samples &samples() const { return samples_; }
    Samples &samples() { return samples_; }
    const std::string &name() const { return name_; }

    // "name: min .. median .. p99 .. max unit (n samples)", then the target,
    // the median's ratio to it, and the failures when there were any.
    std::string line(double target = NAN) const
    {
        std::string out = name_ + ": min " + num(samples_.min()) + ", median " + num(samples_.median()) + ", p99 " +
                          num(samples_.p99()) + ", max " + num(samples_.max()) + " " + unit_ + " (" +
                          std::to_string(samples_.size()) + " samples)";
        if (!std::isnan(target)) {
            out += "; target <= " + num(target) + " " + unit_;
            if (target > 0)
                out += ", ratio " + fixed(samples_.median() / target, 3);
        }
        if (failures_ > 0)
            out += "; FAILED " + std::to_string(failures_);
        return out;
    }
    void print(double target = NAN, FILE *to = stdout) const { std::fprintf(to, "%s\n", line(target).c_str()); }

    // The medians' ratio against the same figure of a reference run.
    double ratioTo(const Figure &reference) const
    {
        const double ref = reference.samples().median();
        return ref != 0 ? samples_.median() / ref : NAN;
    }
    void printAgainst(const Figure &reference, double targetRatio = NAN, FILE *to = stdout) const
    {
        std::string out = line() + "\n  against " + reference.name_ + " (median " + num(reference.samples().median()) +
                          " " + unit_ + "): ratio " + fixed(ratioTo(reference), 3);
        if (!std::isnan(targetRatio))
            out += " (target <= " + fixed(targetRatio, 3) + ")";
        std::fprintf(to, "%s\n", out.c_str());
    }

private:
    std::string num(double v) const { return fixed(v, decimals_); }
    static std::string fixed(double v, int decimals)
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        return buf;
    }

    std::string name_;
    std::string unit_;
    int decimals_;
    Samples samples_;
    int failures_ = 0;
};

// The protocol's pacing written plainly: absolute sleeps on CLOCK_MONOTONIC
// and nothing else. What a program does beyond its pacing shows as its
// ratio against this, measured in the same run on the same machine.
class PlainPacer
{
public:
    // Sleeps until `deadlineMs` (monoMs() reading); returns how late it woke, in ms.
    double sleepUntil(double deadlineMs)
    {
        timespec ts{};
        const double whole = std::floor(deadlineMs / 1000.0);
        ts.tv_sec = time_t(whole);
        ts.tv_nsec = long((deadlineMs - whole * 1000.0) * 1e6);
        if (ts.tv_nsec >= 1000000000L) {
            ++ts.tv_sec;
            ts.tv_nsec -= 1000000000L;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
            // interrupted by a signal: sleep on to the same deadline
        }
        const double late = monoMs() - deadlineMs;
        lateness.add(late);
        return late;
    }
    double sleepFor(double ms) { return sleepUntil(monoMs() + ms); }

    // One request and its reply as the protocol paces them: 8 bytes each
    // followed by 1 ms, the reply wait, one look at the reply (`look`, when
    // given, stands for reading it), then the settle wait. Returns the time
    // it took, in ms.
    double transaction(double replyWaitMs, double settleWaitMs, const std::function<void()> &look = {})
    {
        const double t0 = monoMs();
        for (int byte = 0; byte < 8; ++byte)
            sleepFor(1);
        sleepFor(replyWaitMs);
        if (look)
            look();
        sleepFor(settleWaitMs);
        return monoMs() - t0;
    }

    // How late each sleep woke, in ms.
    Samples lateness;
};
} // namespace bench
