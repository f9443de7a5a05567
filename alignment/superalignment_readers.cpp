// Reading a partition definition: a RAxML-style file, the CHARSET and CHARPARTITION commands of
// a NEXUS SETS block, a directory of alignment files or a comma-separated list of them. Each
// partition becomes one Alignment; temporary alignments never outlive the reader.
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "alignment/superalignment.h"
#include "nclextra/mcharactersblock.h"
#include "nclextra/msetsblock.h"
#include "nclextra/myreader.h"
#include "utils/gzstream.h"
#include "utils/params.h"
#include "utils/random.h"
#include "utils/tools.h"

namespace {

const int MAX_MORPH_STATES = 32;

const char MORPH_MESSAGE[] = "Please use MORPH{<#STATE>} to specify the number of states for MORPH. "
                             "<#STATE> should be positive and no greater than 32.";

// A simulation that infers nothing from an input alignment needs no data to cut partitions
// from.
bool simulation_without_data(const Params &params) { return params.kelvar && !params.kelvar_inference_mode; }

// The state count of a MORPH{k} type word; 0 for a word that is not of this form or plain
// MORPH. Any other word beginning with MORPH is fatal.
int morph_state_count(const std::string &word) {
    if (word.compare(0, 5, "MORPH") != 0 || word.length() <= 5)
        return 0;
    if (word[5] != '{' || word.back() != '}')
        outError(MORPH_MESSAGE);
    const std::string number = word.substr(6, word.length() - 7);
    int states = 0;
    try {
        int end = 0;
        states = convert_int(number.c_str(), end);
        if (end != static_cast<int>(number.length()))
            outError(MORPH_MESSAGE);
    } catch (const std::string &) {
        outError(MORPH_MESSAGE);
    }
    if (states < 1 || states > MAX_MORPH_STATES)
        outError(MORPH_MESSAGE);
    return states;
}

// The type-or-model word of a RAxML-style record, turned into the partition's type, model and
// state count.
struct RaxmlType {
    std::string seq_type_name;
    std::string model;
    int morph_states = 0;
};

RaxmlType interpret_raxml_word(std::string word, const std::string &rate_suffix) {
    bool ascertainment = false, plus_f = false, plus_fo = false;
    if (word.compare(0, 4, "ASC_") == 0) {
        word = word.substr(4);
        ascertainment = true;
    }
    if (word.find_first_of("*+{") == std::string::npos) {
        if (word.empty())
            outError("Please give model names in partition file!");
        if (word.back() == 'F' && word != "DAYHOFF") {
            word.pop_back();
            plus_f = true;
        } else if (word.back() == 'X' && word != "LG4X") {
            word.pop_back();
            plus_fo = true;
        }
    }
    RaxmlType type;
    if (word == "BIN") {
        type.seq_type_name = "BIN";
        type.model = "GTR2";
    } else if (word == "DNA") {
        type.seq_type_name = "DNA";
        type.model = "GTR";
    } else if (word == "MULTI" || word == "MORPH") {
        type.seq_type_name = "MORPH";
        type.model = "MK";
    } else if (word.compare(0, 5, "MORPH") == 0) {
        type.morph_states = morph_state_count(word);
        type.seq_type_name = "MORPH";
        type.model = "MK";
    } else if (word.compare(0, 5, "CODON") == 0) {
        type.seq_type_name = word;
        type.model = "GY";
    } else {
        type.seq_type_name = "AA";
        type.model = word;
        if (!word.empty() && word[0] == '[') {
            if (word.back() != ']')
                outError("User-defined protein model should be [myProtenSubstitutionModelFileName]");
            type.model = word.substr(1, word.length() - 2);
        }
    }
    if (plus_f)
        type.model += "+F";
    if (plus_fo)
        type.model += "+FO";
    if (ascertainment)
        type.model += "+ASC";
    type.model += rate_suffix;
    return type;
}

// Replaces an alignment by its copy without all-gap sequences when there are any; the replaced
// one is deleted unless it is the protected alignment.
Alignment *without_gappy_sequences(Alignment *aln, const Alignment *keep = nullptr) {
    Alignment *cleaned = aln->removeGappySeq();
    if (cleaned != aln && aln != keep)
        delete aln;
    return cleaned;
}

const char *optional_text(const std::string &text) { return text.empty() ? nullptr : text.c_str(); }

// Records the CharSet texts of a partition.
void set_partition_texts(Alignment *aln, const CharSet &set, int morph_states) {
    aln->name = set.name;
    aln->model_name = set.model_name;
    aln->alignment_file = set.alignment_file;
    aln->sites = set.sites;
    aln->seq_type_name = set.seq_type_name;
    aln->tree_length = set.tree_length;
    if (morph_states > 0)
        aln->num_states = morph_states;
}

} // namespace

Alignment *createAlignment(std::string aln_file, const char *sequence_type, InputType intype, std::string model_name) {
    const bool is_dir = isDirectory(aln_file.c_str());
    if (!is_dir && aln_file.find(',') == std::string::npos)
        return new Alignment(aln_file.c_str(), sequence_type, intype, model_name);
    SuperAlignment files;
    if (is_dir)
        files.readPartitionDir(aln_file, sequence_type, intype, true);
    else
        files.readPartitionList(aln_file, sequence_type, intype, true);
    files.init();
    Alignment *joined = files.concatenateAlignments();
    if (joined->isSuperAlignment()) {
        delete joined;
        outError("Cannot concatenate alignments of different data type ", aln_file);
    }
    joined->model_name = model_name;
    joined->alignment_file = aln_file;
    return joined;
}

SuperAlignment::SuperAlignment(Params &params, DataTypeOfModel type_of_model) {
    readFromParams(params, type_of_model);
    init();
    reportAfterReading(params);
}

void SuperAlignment::readFromParams(Params &params, DataTypeOfModel type_of_model) {
    const std::string definition = params.partition_file;
    InputType intype = static_cast<InputType>(params.intype);
    if (isDirectory(definition.c_str())) {
        readPartitionDir(definition, params.sequence_type, intype, params.remove_empty_seq);
    } else if (definition.find(',') != std::string::npos) {
        readPartitionList(definition, params.sequence_type, intype, params.remove_empty_seq);
    } else {
        std::cout << "Reading partition model file " << definition << " ..." << std::endl;
        if (detectInputFile(definition.c_str()) == IN_NEXUS) {
            readPartitionNexus(params, type_of_model);
            if (partitions.empty())
                outError("No partition found in SETS block. An example syntax looks like: \n#nexus\nbegin "
                         "sets;\n  charset part1=1-100;\n  charset part2=101-300;\nend;");
        } else {
            readPartitionRaxml(params);
        }
    }
    if (partitions.empty())
        outError("No partition found");
    checkPartitionNames();
    subsamplePartitions(params);
    printPartitionTable(params);
}

void SuperAlignment::readPartitionRaxml(Params &params) {
    // plain or gzip, a leading byte-order mark skipped, as every input file
    igzstream in;
    if (isFile(params.partition_file))
        in.open(params.partition_file);
    if (!in.is_open() || in.bad())
        outError("File not found or incorrect input, pls check it again.");
    std::unique_ptr<Alignment> input;
    if (params.aln_file)
        input.reset(createAlignment(params.aln_file, params.sequence_type, static_cast<InputType>(params.intype),
                                    params.model_name));
    else if (!simulation_without_data(params))
        outError("Please supply an alignment with -s option");
    std::cout << std::endl << "Partition file is not in NEXUS format, assuming RAxML-style partition file..." << std::endl;
    const size_t suffix_pos = params.model_name.find_first_of("+*");
    const std::string rate_suffix = suffix_pos == std::string::npos ? "" : params.model_name.substr(suffix_pos);

    while (true) {
        std::string word;
        std::getline(in, word, ',');
        if (in.eof())
            break;
        if (in.fail())
            outError("File not found or incorrect input, pls check it again.");
        trimString(word);
        RaxmlType type = interpret_raxml_word(word, rate_suffix);

        CharSet set;
        std::getline(in, set.name, '=');
        if (in.fail() && !in.eof())
            outError("File not found or incorrect input, pls check it again.");
        trimString(set.name);
        if (set.name.empty())
            outError("Please give partition names in partition file!");
        safeGetline(in, set.sites);
        trimString(set.sites);
        if (set.sites.empty())
            outError("Please specify alignment positions for partition" + set.name);
        std::replace(set.sites.begin(), set.sites.end(), ',', ' ');
        set.model_name = type.model;
        set.seq_type_name = type.seq_type_name;

        Alignment *part = new Alignment;
        if (input) {
            part->extractSites(input.get(), set.sites.c_str());
            if (params.remove_empty_seq)
                part = without_gappy_sequences(part);
        }
        set_partition_texts(part, set, type.morph_states);
        partitions.push_back(part);
        if (in.eof())
            break;
    }
    // a damaged or cut-off compressed file looks like an early end of the data until closed
    const bool damaged = in.bad();
    in.close();
    if (damaged || in.bad())
        outError("File not found or incorrect input, pls check it again.");
}

void SuperAlignment::readPartitionNexus(Params &params, DataTypeOfModel type_of_model) {
    std::unique_ptr<MSetsBlock> sets_block(new MSetsBlock());
    std::unique_ptr<NxsTaxaBlock> taxa_block;
    std::unique_ptr<MAssumptionsBlock> assumptions_block;
    std::unique_ptr<MDataBlock> data_block;
    {
        MyReader nexus(params.partition_file);
        nexus.Add(sets_block.get());
        if (!params.aln_file) {
            taxa_block.reset(new NxsTaxaBlock());
            assumptions_block.reset(new MAssumptionsBlock(taxa_block.get()));
            data_block.reset(new MDataBlock(taxa_block.get(), assumptions_block.get()));
            nexus.Add(taxa_block.get());
            nexus.Add(assumptions_block.get());
            nexus.Add(data_block.get());
        }
        MyToken token(nexus.inf);
        nexus.Execute(token);
    }

    std::unique_ptr<Alignment> input;
    if (params.aln_file)
        input.reset(createAlignment(params.aln_file, params.sequence_type, static_cast<InputType>(params.intype),
                                    params.model_name));
    else if (data_block && data_block->GetNTaxWithData() != 0)
        input.reset(new Alignment(data_block.get(), params.sequence_type, params.model_name));
    data_block.reset();
    assumptions_block.reset();
    taxa_block.reset();

    const bool nt2aa = input && input->seq_type == PML::SEQ_PROTEIN && params.sequence_type &&
                       std::strncmp(params.sequence_type, "NT2AA", 5) == 0;
    bool any_model = false;
    for (CharSet *set : sets_block->charsets)
        if (!set->model_name.empty())
            any_model = true;
    if (!any_model)
        std::cout << "NOTE: No CharPartition defined, use all CharSets" << std::endl;
    std::cout << std::endl << "Loading " << sets_block->charsets.size() << " partitions..." << std::endl;

    const bool simulation = simulation_without_data(params);
    // the partition each charset became, by charset name
    std::map<std::string, int> partition_of;
    for (CharSet *charset : sets_block->charsets) {
        if (any_model && charset->partition_set.empty())
            continue;
        partition_of[charset->name] = static_cast<int>(partitions.size());
        CharSet set = *charset;
        if (set.model_name.empty())
            set.model_name = params.model_name;
        if (set.alignment_file.empty() && !input && !simulation) {
            if (set.sites.empty())
                outError("No input data for partition ", set.name);
            set.alignment_file = set.sites;
            set.sites.clear();
        }
        if (set.seq_type_name.empty() && params.sequence_type)
            set.seq_type_name = params.sequence_type;
        const int morph_states = morph_state_count(set.seq_type_name);
        if (morph_states > 0)
            set.seq_type_name = "MORPH";
        if (set.seq_type_name.empty() && !set.model_name.empty())
            set.seq_type_name = type_of_model(set.model_name.substr(0, set.model_name.find_first_of("+*{")));
        if (set.alignment_file.empty() && (set.sites.empty() || set.sites == "*"))
            outError("Empty position range for partition ", set.name);
        trimString(set.seq_type_name);
        if (!set.seq_type_name.empty() && Alignment::getSeqType(set.seq_type_name.c_str()) == PML::SEQ_UNKNOWN)
            outError("Unknown sequence type ", set.seq_type_name);

        // part is the data so far; owned tells whether it is a temporary of this set (the main
        // alignment is shared by all sets and never becomes a partition itself)
        Alignment *part = input.get();
        bool owned = false;
        if (!set.alignment_file.empty()) {
            part = createAlignment(set.alignment_file, optional_text(set.seq_type_name),
                                   static_cast<InputType>(params.intype), set.model_name);
            owned = true;
        }
        auto replace = [&](Alignment *next) {
            if (owned)
                delete part;
            part = next;
            owned = true;
        };
        if (!part) {
            replace(new Alignment);
        } else {
            if (!set.sites.empty() && set.sites != "*") {
                Alignment *cut = new Alignment;
                cut->extractSites(part, set.sites.c_str(), nt2aa);
                replace(cut);
            }
            const bool to_codon = set.seq_type_name.compare(0, 5, "CODON") == 0;
            const bool to_protein = set.seq_type_name.compare(0, 5, "NT2AA") == 0;
            if (part->seq_type == PML::SEQ_DNA && (to_codon || to_protein)) {
                Alignment *converted = new Alignment;
                converted->convertToCodonOrAA(part, set.seq_type_name.substr(5).c_str(), to_protein);
                replace(converted);
            }
            if (params.remove_empty_seq) {
                Alignment *cleaned = part->removeGappySeq();
                if (cleaned != part)
                    replace(cleaned);
            }
        }
        ASSERT(owned);
        set_partition_texts(part, set, morph_states);
        partitions.push_back(part);
    }
    joinGroupedSets(sets_block->charsets, partition_of);
}

void SuperAlignment::joinGroupedSets(const std::vector<CharSet *> &charsets,
                                     const std::map<std::string, int> &partition_of) {
    std::vector<std::set<int>> groups;
    std::set<int> grouped;
    for (CharSet *charset : charsets) {
        if (charset->grouped_sets.empty() || !partition_of.count(charset->name))
            continue;
        std::set<int> group = {partition_of.at(charset->name)};
        for (const std::string &name : charset->grouped_sets)
            group.insert(partition_of.at(name));
        for (int part : group)
            if (!grouped.insert(part).second)
                outError("CharSet " + partitions[static_cast<size_t>(part)]->name +
                         " is named by more than one CHARPARTITION item");
        groups.push_back(group);
    }
    if (groups.empty())
        return;
    init();
    std::vector<Alignment *> joined(partitions.size(), nullptr);
    for (std::set<int> &group : groups) {
        Alignment *aln = concatenateAlignments(group);
        std::vector<Alignment *> members;
        for (int part : group)
            members.push_back(partitions[static_cast<size_t>(part)]);
        SuperAlignment::joinPartitionTexts(aln, members);
        aln->model_name = members.front()->model_name;
        joined[static_cast<size_t>(*group.begin())] = aln;
    }
    // a group takes the place of its first set
    std::vector<Alignment *> kept;
    for (size_t part = 0; part < partitions.size(); part++) {
        if (joined[part])
            kept.push_back(joined[part]);
        if (joined[part] || grouped.count(static_cast<int>(part)))
            delete partitions[part];
        else
            kept.push_back(partitions[part]);
    }
    partitions = kept;
    seq_names.clear();
    taxa_index.clear();
}

void SuperAlignment::readPartitionDir(std::string directory, const char *sequence_type, InputType &intype,
                                      bool remove_empty_seq) {
    std::string path = directory;
    if (path.empty() || path.back() != '/')
        path += "/";
    std::vector<std::string> files;
    getFilesInDir(path.c_str(), files);
    std::sort(files.begin(), files.end());
    if (files.empty())
        outError("No file found in ", directory);
    std::cout << "Reading " << files.size() << " alignment files in directory " << directory << std::endl;
    for (const std::string &file : files) {
        CharSet set;
        set.name = file;
        set.alignment_file = path + file;
        if (sequence_type)
            set.seq_type_name = sequence_type;
        Alignment *part = createAlignment(set.alignment_file, sequence_type, intype, "");
        if (remove_empty_seq)
            part = without_gappy_sequences(part);
        set_partition_texts(part, set, 0);
        partitions.push_back(part);
    }
}

void SuperAlignment::readPartitionList(std::string file_list, const char *sequence_type, InputType &intype,
                                       bool remove_empty_seq) {
    std::vector<std::string> files;
    convert_string_vec(file_list.c_str(), files, ',');
    // a comma at the very end adds no file
    if (!files.empty() && files.back().empty())
        files.pop_back();
    if (files.empty())
        outError("No file found in ", file_list);
    std::cout << "Reading " << files.size() << " alignment files..." << std::endl;
    for (const std::string &file : files) {
        CharSet set;
        set.name = file;
        set.alignment_file = file;
        if (sequence_type)
            set.seq_type_name = sequence_type;
        Alignment *part = createAlignment(file, sequence_type, intype, "");
        if (remove_empty_seq)
            part = without_gappy_sequences(part);
        set_partition_texts(part, set, 0);
        partitions.push_back(part);
    }
}

void SuperAlignment::checkPartitionNames() {
    std::set<std::string> names;
    for (Alignment *part : partitions)
        if (!names.insert(part->name).second)
            outError("Duplicated partition name ", part->name);
}

void SuperAlignment::subsamplePartitions(Params &params) {
    const int k = params.subsampling;
    if (k == 0)
        return;
    const int n = static_cast<int>(partitions.size());
    if (std::abs(k) >= n)
        outError("--subsample must be between -" + convertIntToString(n - 1) + " and " + convertIntToString(n - 1));
    std::cout << "Random subsampling " << (k > 0 ? k : n + k) << " partitions (seed: " << params.subsampling_seed
              << ")..." << std::endl;
    GeneratorStream *stream = nullptr;
    init_random(params.subsampling_seed, false, &stream);
    std::vector<bool> chosen(n, false);
    for (int drawn = 0; drawn < std::abs(k);) {
        const int id = random_int(n, stream);
        if (!chosen[id]) {
            chosen[id] = true;
            drawn++;
        }
    }
    finish_random(stream);
    std::vector<Alignment *> kept;
    for (int id = 0; id < n; id++) {
        if (chosen[id] == (k > 0))
            kept.push_back(partitions[id]);
        else
            delete partitions[id];
    }
    partitions = kept;
}

void SuperAlignment::printPartitionTable(Params &params) {
    if (simulation_without_data(params)) {
        std::cout << "Subset\tType\tModel\tName" << std::endl;
        for (size_t i = 0; i < partitions.size(); i++)
            std::cout << i + 1 << "\t" << partitions[i]->seq_type_name << "\t" << partitions[i]->model_name << "\t"
                      << partitions[i]->name << std::endl;
        return;
    }
    std::cout << "Subset\tType\tSeqs\tSites\tInfor\tInvar\tModel\tName" << std::endl;
    for (size_t i = 0; i < partitions.size(); i++) {
        Alignment *part = partitions[i];
        const int nsite = part->getNSite();
        std::cout << i + 1 << "\t" << part->seq_type_name << "\t" << part->getNSeq() << "\t" << nsite << "\t"
                  << part->informative_site_count << "\t" << nsite - part->variant_site_count << "\t"
                  << part->model_name << "\t" << part->name << std::endl;
        if (part->variant_site_count == 0)
            outWarning("No variant sites in partition " + part->name);
        else if (part->informative_site_count == 0)
            outWarning("No parsimony-informative sites in partition " + part->name);
    }
}

void SuperAlignment::reportAfterReading(Params &params) {
    if (!simulation_without_data(params)) {
        // the default number format, whatever the console stream was last set to
        std::ostringstream missing;
        missing << computeMissingData();
        std::cout << "Degree of missing data: " << missing.str() << std::endl;
    }
    if (params.num_threads > 1) {
        if (params.parallel_over_sites) {
            std::cout << "Info: multi-threading strategy over alignment sites";
        } else {
            std::cout << "Info: multi-threading strategy over partitions";
            const int nparts = static_cast<int>(partitions.size());
            if (nparts < params.num_threads) {
                params.num_threads = nparts;
                omp_set_num_threads(nparts);
                std::cout << " and number of threads is changed to " << nparts << std::endl
                          << std::endl
                          << "Note: For long partitions, you can use --parallel-over-sites option to force"
                          << std::endl
                          << "      multi-threading strategy over alignment sites and utilise all the threads."
                          << std::endl
                          << "      However, parallelisation over sites will have adverse effect on short partitions.";
            }
        }
    }
    std::cout << std::endl;
}
