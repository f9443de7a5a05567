#include "utils/random.h"

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>

#include "utils/mpihelper.h"
#include "utils/params.h"
#include "utils/tools.h"

GeneratorStream *randstream = nullptr;
std::vector<GeneratorStream *> rstream_vec;
std::vector<MinimalStandardEngine> generator_vec;

namespace {

// floor(n * u), kept below n for the rare u of exactly 1.
int scale_to_index(int n, double u) {
    int index = (int)std::floor(n * u);
    if (index >= n && n > 0)
        index = n - 1;
    return index;
}

} // namespace

int init_random(int seed, bool write_info, GeneratorStream **rstream) {
    if (seed < 0)
        seed = make_new_seed();
    if (write_info)
        std::cout << "(Using parallel linear congruential random-number streams)" << std::endl;
    GeneratorStream *stream = init_rng(0, 1, seed, 0);
    if (rstream) {
        *rstream = stream;
    } else {
        randstream = stream;
        if (verbose_mode > VB_MIN)
            print_rng(randstream);
    }
    return seed;
}

int finish_random(GeneratorStream *rstream) {
    if (rstream)
        return free_rng(rstream);
    // Clearing the global reference turns a later draw into a plain null access instead of a
    // read of freed memory, and a second call into a no-op.
    int alive = free_rng(randstream);
    randstream = nullptr;
    return alive;
}

void init_multi_rstreams() {
    int processors = countPhysicalCPUCores();
    int64_t seed = Params::getInstance().ran_seed;
    int64_t rank = MPIHelper::getInstance().getProcessID();
    std::vector<int64_t> seeds(2 * processors);
    for (int j = 0; j < 2 * processors; j++)
        seeds[j] = seed + j + 1000 * rank + 1;
    if (verbose_mode > VB_MAX) {
        std::cout << "- Random seeds used:";
        for (int64_t s : seeds)
            std::cout << " " << s;
        std::cout << std::endl;
    }
    rstream_vec.resize(processors);
    // A stream keeps the low 31 bits of its seed. Masking here as well keeps a seed beyond
    // 2^31 - 1 (a seed setting near the top of the int range) from turning negative, which
    // init_random would replace by a clock seed and so lose the run's reproducibility.
    for (int i = 0; i < processors; i++)
        init_random((int)(seeds[i] & 0x7fffffff), false, &rstream_vec[i]);
    generator_vec.resize(processors);
    for (int j = 0; j < processors; j++)
        generator_vec[j].seed((uint64_t)seeds[processors + j]);
}

void finish_multi_rstreams() {
    for (GeneratorStream *stream : rstream_vec)
        finish_random(stream);
    rstream_vec.clear();
}

double random_double(GeneratorStream *rstream) { return get_rn_dbl(rstream ? rstream : randstream); }

int random_int(int n, GeneratorStream *rstream) { return scale_to_index(n, random_double(rstream)); }

int random_int(int a, int b) {
    ASSERT(b > a);
    return a + scale_to_index(b - a, random_double());
}

double random_double_exponential_distribution(double mean, GeneratorStream *rstream) {
    double u;
    do {
        u = random_double(rstream);
    } while (u == 0.0);
    return -mean * std::log(u);
}

void get2RandNumb(const int size, int &first, int &second) {
    first = random_int(size);
    second = random_int(size - 1);
    if (second >= first)
        second++;
}

void random_resampling(int n, double proportion, std::vector<int> &sample, GeneratorStream *rstream) {
    sample.resize(n, 0);
    if (proportion == 0.0) {
        for (int i = 0; i < n; i++)
            sample[random_int(n, rstream)]++;
        return;
    }
    int keep = (int)std::floor((1.0 - proportion) * n);
    if (keep < 1)
        outError("Jackknife sample size is zero");
    int chosen = 0;
    while (chosen < keep) {
        for (int site = 0; site < n && chosen < keep; site++) {
            if (sample[site] != 0)
                continue;
            if (random_double(rstream) >= proportion) {
                sample[site] = 1;
                chosen++;
            }
        }
    }
}

std::string random_stream_text(const GeneratorStream &stream) {
    std::ostringstream out;
    out << stream.stream_number << ' ' << stream.nstreams << ' ' << stream.init_seed << ' ' << stream.parameter << ' '
        << stream.spawn_offset << ' ' << stream.prime << ' ' << stream.state << ' ' << stream.multiplier;
    return out.str();
}

bool read_random_stream_text(const std::string &text, GeneratorStream &stream) {
    std::istringstream in(text);
    GeneratorStream read = stream;
    std::string rest;
    if (!(in >> read.stream_number >> read.nstreams >> read.init_seed >> read.parameter >> read.spawn_offset >>
          read.prime >> read.state >> read.multiplier) ||
        in >> rest)
        return false;
    // the stream continues only as the one the run drew from: same numbering and generator
    if (read.nstreams != stream.nstreams || read.stream_number != stream.stream_number ||
        read.prime != stream.prime || read.multiplier != stream.multiplier || read.parameter != stream.parameter)
        return false;
    stream = read;
    return true;
}
