// The process-wide settings record. Every run setting lives here; the command-line parser
// gives every field its default and then the values of the options.
#ifndef MORVANE_UTILS_PARAMS_H
#define MORVANE_UTILS_PARAMS_H

#include <map>
#include <string>
#include <vector>

// One named pool of numbers (a line of a distribution file).
struct Distribution {
    std::string random_numbers; // decimal values separated by single blanks, as read
    int pool_size = 0;
};

// Kind and parameters of an indel-size distribution.
struct IndelDistribution {
    int indel_dis_type = 0; // 0 negative binomial, 1 Zipfian, 2 Lavalette, 3 geometric, 4 user
    double param_1 = -1.0;
    double param_2 = -1.0;
    std::string user_defined_dis;
};

class Params {
public:
    static Params &getInstance();

    // General run control
    int ran_seed = 0;
    std::string pending_info_text;

    // Input and output
    const char *out_prefix = nullptr;

    // Threads, kernels and memory
    int lk_kernel = 0;
    int num_threads = 0;

    // Checkpointing
    int checkpoint_dump_interval = 0;
    bool print_all_checkpoints = false;

    // Tree search
    int start_tree = 0;

    // User-defined distributions, by name
    std::map<std::string, Distribution> distributions;
};

#endif
