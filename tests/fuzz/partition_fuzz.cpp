// The partition-definition mode of the fuzz driver: RAxML-style files, NEXUS SETS blocks (cut
// from -s, holding their own data, naming files), folders and comma lists of alignments, each
// plain, gzip-compressed or behind a byte-order mark. The corpus holds one or a few entries per
// form; a mutation edits the text line by line and token by token, since every form is a
// line-oriented text.
//
// The kind of an input names the form, then "+" options: how its files are stored (gz, bom)
// and the run options st=TYPE (-st), sub=K (--subsample), keep (-keep_empty_seq), unlinked (-S),
// as in "nexus+gz+bom+st=CODON".
//
// The child reads the input as a run would: the files are written to a fresh folder made the
// working directory, the command line is parsed and the partitioned alignment built; the
// partitions of a RAxML-style file or a plain SETS block must hold the sites their lists count
// by a second, simpler reading, and definitions read from -s are written back as a RAxML-style
// and a NEXUS file and read again, which must give the same partitions (an abort otherwise). A
// refused input ends the process through the program's fatal error (exit code 2), which must
// have written a line starting with "ERROR: " (an abort otherwise).
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "alignment/superalignment.h"
#include "alignment/superalignmentunlinked.h"
#include "main/phylotesting_names.h"
#include "starttree/starttree.h"
#include "tests/fuzz/fuzz_modes.h"
#include "tests/tools/temporary_folder.h"
#include "utils/commandline.h"
#include "utils/gzstream.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace partition_fuzz {

namespace {

// ---------------------------------------------------------------- corpus

const char *const FORMS[] = {"raxml", "nexus", "nexus-data", "list", "dir"};

const char *const RAXML_SEEDS[] = {
    "DNA, p1 = 1-100\nDNA, p2 = 101-898\n",
    "DNAF, a = 1-300\\3, 2-300\\3\nASC_DNA, b = 3-300\\3\nDNA, c = 301-.\n",
    "BIN, x = 1-10\nMORPH{4}, y = 11-20\nCODON, z = 21-50\nMULTI, w = 51-60\n",
    "WAG+G, p = 1-50 60-70\n[myfile], q = 71-80\nLG4X, r = 81-90\r\nJTTX, s = 91-100",
    "DNA\n, first = 1 - 10 , 20-30\\2\nDAYHOFF, second = 31-40\n\n",
};

const char *const NEXUS_SEEDS[] = {
    "#nexus\nbegin sets;\n charset a = 1-300;\n charset b = 301-600;\n charset c = 601-898;\n"
    " charpartition x = GTR+F+G4: a, GTR+F+G4: b, HKY+F+G4: c;\nend;\n",
    "#NEXUS\nBEGIN SETS;\n CHARSET a = 1-10 20-30\\2;\n CHARSET b = DNA, 31-60;\n charset c = CODON, 61-120;\n"
    " charpartition p = HKY: a {0.5}, GTR: b, GY: c;\nEND;\n",
    "#nexus\nbegin sets;\n charset g = a.phy: *;\n charset h = b.fa: 1-3;\n charset k = 5-.;\n"
    " charset m = MORPH{3}, 1-4;\n taxset t = 1-3;\nend;\n",
    "#nexus\n[comment] begin sets;\n charset a = 1-10;\n charset b = 11-20;\n charset c = 21-30;\n"
    " charpartition p = HKY: a b, JC: c;\nend;\nbegin other;\n something;\nend;\n",
    "#nexus\nbegin sets;\n charset a = 1-10 20-30\\2;\n charset b = 31-60, 70;\n CharSet c = 100-.\\3;\n"
    " taxset t = 1-3;\nend;\n",
    "#nexus\nbegin sets;\n charset c = CODON, 1-300;\n charset n = NT2AA2, 301-600;\n charset d = DNA, 601-898;\n"
    " charpartition q = GY: c, LG+G: n, HKY+G: d {2.5};\nend;\n",
};

const char *const NEXUS_DATA_SEEDS[] = {
    "#nexus\nbegin data;\n dimensions ntax=4 nchar=12;\n format datatype=dna missing=? gap=-;\n matrix\n"
    " t1 ACGTACGTACGT\n t2 ACGTTCGAACGA\n t3 ACCTACGTTCGT\n t4 ----ACGAACGT\n ;\nend;\n"
    "begin sets;\n charset a = 1-6;\n charset b = 7-12;\n charpartition p = HKY: a, JC: b;\nend;\n",
    "#nexus\nbegin sets;\n charset g = a.phy;\n charset h = b.fa: *;\n charset p = p.phy: 1-4;\nend;\n",
};

const char *const LIST_SEEDS[] = {"a.phy,b.fa", "a.phy,b.fa,", "a.phy,p.phy", "m.nex,a.phy,b.fa"};

const char *const DIR_SEEDS[] = {
    "3 4\nx1  ACGT\nx2  ACGA\nx3  TCGT\n",
    ">x1\nACGTAC\n>x2\nACGAAC\n>x9\nTCGTAA\n",
    "#nexus\nbegin data; dimensions ntax=3 nchar=3; format datatype=dna; matrix\nx1 ACG\nx2 ACA\nx3 TCG\n;\nend;\n",
};

const char *const TOKENS[] = {
    ",", "=", "-", "\\", ".", ";", ":", "\n", "\r\n", " ", "\t", "DNA", "MORPH{", "}", "{", "ASC_", "CODON", "NT2AA",
    "[", "]", "*", "+", "4294967297", "2147483647", "2147483648", "-1", "0", "999999", "1-898", "5-.", "\\0",
    "\\-3", "\xef\xbb\xbf", "p1", "charset", "charpartition", "end;", "begin sets;", "a.phy", "b.fa", "nothing.phy",
    "loci", "GTR+F+G4", "MORPH{33}", "MORPH{0}", "'", "\"", "1e308", "nan", "taxset", "#nexus", ",,",
};

// The start of the line holding position at.
size_t line_start(const std::string &text, size_t at) {
    const size_t found = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    return found == std::string::npos ? 0 : found + 1;
}

// One to three edits: token insertions, deletions, a line duplicated, dropped or moved, digits
// replaced by a token, random bytes.
std::string mutate(std::mt19937_64 &rng, const std::string &seed) {
    return edit_text(rng, seed, 3, 8, 8, 4000, [&](std::string &text, int kind, size_t at, size_t span) {
        const size_t begin = line_start(text, at);
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(begin, end - begin);
        switch (kind) {
        case 0:
        case 1:
            text.insert(at, pick(rng, TOKENS));
            break;
        case 2:
            text.erase(at, span);
            break;
        case 3:
            text.insert(begin, line);
            break;
        case 4:
            text.erase(begin, end - begin);
            break;
        case 5:
            text.erase(begin, end - begin);
            text.insert(line_start(text, position(rng, text)), line);
            break;
        case 6: {
            size_t digits = at;
            while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
                digits++;
            text.replace(at, digits - at, pick(rng, TOKENS));
            break;
        }
        default:
            insert_random_byte(rng, text, at);
        }
    });
}

// ---------------------------------------------------------------- one input

// The small alignments that lists, folders and SETS blocks may name.
const char *const FILES[][2] = {
    {"a.phy", "3 4\nx1  ACGT\nx2  ACGA\nx3  TCGT\n"},
    {"b.fa", ">x1\nACG\n>x2\nACA\n>x3\nTCG\n"},
    {"p.phy", "3 4\nx1  WRKL\nx2  WRKM\nx3  PRKL\n"},
    {"m.nex", "#nexus\nbegin data; dimensions ntax=3 nchar=3; format datatype=dna; matrix\n"
              "x1 ACG\nx2 ACA\nx3 TCG\n;\nend;\n"},
};

struct Storage {
    bool gzip = false, mark = false;
};

void write_file(const std::string &name, const std::string &text, const Storage &storage) {
    const std::string bytes = (storage.mark ? "\xef\xbb\xbf" : "") + text;
    if (storage.gzip) {
        ogzstream out(name.c_str());
        out << bytes;
        out.close();
    } else {
        std::ofstream(name, std::ios::binary) << bytes;
    }
}

std::string folder;
// the file standard error goes to, when it is checked
std::string error_file;

void remove_folder() {
    if (folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    folder.clear();
}

// A refusal must say so: the process ends with a line starting with "ERROR: " on standard
// error. An end without one aborts, which the driver reports as a finding.
void end_of_refusal() {
    bool said = error_file.empty();
    if (!said) {
        std::fflush(stderr);
        said = has_error_line(error_file);
    }
    remove_folder();
    if (!said)
        std::abort();
}

// Parses a command line as a run does; the settings keep pointers into the words, which
// therefore live as long as the process.
void parse_command_line(const std::vector<std::string> &words) {
    static std::vector<std::string> kept;
    static std::vector<char *> argv;
    kept = words;
    argv.clear();
    for (std::string &word : kept)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    parseArg(static_cast<int>(kept.size()), argv.data(), Params::getInstance(), StartTree::Factory::getInstance());
}

// The partition shapes: sites and sequences of each partition (the writers make the names
// safe to read, so they may change).
std::vector<std::pair<int, int>> shape(const SuperAlignment &aln) {
    std::vector<std::pair<int, int>> parts;
    for (Alignment *part : aln.partitions)
        parts.emplace_back(part->getNSite(), part->getNSeq());
    return parts;
}

// The site count of a site list by a second reading of the simplest grammar: numbers and
// the signs "-", "\\" and "." between blanks, each range a, a-b, a-. or either with a step.
// False for a list outside this grammar, which is then not compared.
bool count_sites(const std::string &list, int nsite, long long &count) {
    std::vector<std::string> tokens;
    for (size_t i = 0; i < list.size();) {
        const char c = list[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
            i++;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t end = i;
            while (end < list.size() && std::isdigit(static_cast<unsigned char>(list[end])))
                end++;
            if (end - i > 18)
                return false;
            tokens.push_back(list.substr(i, end - i));
            i = end;
        } else if (c == '-' || c == '\\' || c == '.') {
            tokens.push_back(std::string(1, c));
            i++;
        } else {
            return false;
        }
    }
    auto number = [&](size_t at) { return at < tokens.size() && std::isdigit(static_cast<unsigned char>(tokens[at][0])); };
    count = 0;
    for (size_t at = 0; at < tokens.size();) {
        if (!number(at))
            return false;
        long long low = std::stoll(tokens[at++]), high = low, step = 1;
        if (at < tokens.size() && tokens[at] == "-") {
            at++;
            if (at < tokens.size() && tokens[at] == ".")
                high = nsite;
            else if (number(at))
                high = std::stoll(tokens[at]);
            else
                return false;
            at++;
        }
        if (at < tokens.size() && tokens[at] == "\\") {
            if (!number(++at))
                return false;
            step = std::stoll(tokens[at++]);
        }
        if (step < 1 || high < low)
            return false;
        count += (high - low) / step + 1;
    }
    return !tokens.empty();
}

// The site counts of the records of a RAxML-style text read a second way: type up to ",",
// name up to "=", the site list to the end of the line. False when a list is outside the
// grammar of count_sites.
bool raxml_site_counts(const std::string &text, int nsite, std::vector<long long> &counts) {
    for (size_t at = 0;;) {
        const size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            return true;
        const size_t equals = text.find('=', comma + 1);
        if (equals == std::string::npos)
            return false;
        size_t end = text.find_first_of("\r\n", equals + 1);
        if (end == std::string::npos)
            end = text.size();
        long long count = 0;
        if (!count_sites(text.substr(equals + 1, end - equals - 1), nsite, count))
            return false;
        counts.push_back(count);
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (at >= text.size())
            return true;
    }
}

// The same for a SETS block of CHARSET and TAXSET commands only, whose values are site lists
// (no file, no type, no CHARPARTITION choosing or joining sets), without comments or quotes.
bool nexus_site_counts(const std::string &text, int nsite, std::vector<long long> &counts) {
    std::string lower = text;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t begin = lower.find("begin sets;");
    if (begin == std::string::npos || lower.find("begin", begin + 1) != std::string::npos ||
        text.find_first_of("['\"") != std::string::npos)
        return false;
    std::vector<std::string> commands;
    convert_string_vec(text.substr(begin + 11).c_str(), commands, ';');
    for (std::string command : commands) {
        trimString(command);
        const size_t blank = command.find_first_of(" \t\r\n=");
        std::string word = command.substr(0, blank);
        for (char &c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word == "end" || word == "endblock")
            return true;
        if (word == "taxset")
            continue;
        const size_t equals = command.find('=');
        if (word != "charset" || equals == std::string::npos)
            return false;
        std::string value = command.substr(equals + 1);
        trimString(value);
        long long count = 0;
        if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) ||
            value.find(':') != std::string::npos || !count_sites(value, nsite, count))
            return false;
        counts.push_back(count);
    }
    return false;
}

// An accepted definition holds partitions of the sites its lists count.
void check_site_counts(const SuperAlignment &aln, const std::string &form, const std::string &text) {
    std::vector<long long> counts;
    const int nsite = 898; // the sites of mb_primates.phy
    if (!(form == "raxml" ? raxml_site_counts(text, nsite, counts) : nexus_site_counts(text, nsite, counts)))
        return;
    std::vector<long long> read;
    for (Alignment *part : aln.partitions)
        read.push_back(part->getNSite());
    if (read != counts) {
        std::cerr << "the partitions hold other site counts than their lists" << std::endl;
        std::abort();
    }
}

// The concatenated alignment and the schemes written of it read back the same partitions.
void check_written_schemes(SuperAlignment &aln) {
    for (Alignment *part : aln.partitions)
        if (part->seq_type != PML::SEQ_DNA)
            return; // the written alignment is read as one data type
    Params &params = Params::getInstance();
    aln.printAlignment(IN_PHYLIP, "back.phy");
    aln.printPartition("back.nex", "back.phy");
    aln.printPartitionRaxml("back.txt");
    const std::vector<std::pair<int, int>> expected = shape(aln);
    for (const char *scheme : {"back.nex", "back.txt"}) {
        params.aln_file = const_cast<char *>("back.phy");
        params.partition_file = const_cast<char *>(scheme);
        params.model_name.clear();
        std::unique_ptr<SuperAlignment> back(new SuperAlignment(params, detectSeqTypeName));
        if (shape(*back) != expected) {
            std::cerr << "the scheme written to " << scheme << " reads other partitions" << std::endl;
            std::abort();
        }
    }
}

} // namespace

FuzzInput generate(std::mt19937_64 &rng, long) {
    FuzzInput input;
    std::string &kind = input.kind, &text = input.text;
    kind = pick(rng, FORMS);
    if (kind == "raxml")
        text = pick(rng, RAXML_SEEDS);
    else if (kind == "nexus")
        text = pick(rng, NEXUS_SEEDS);
    else if (kind == "nexus-data")
        text = pick(rng, NEXUS_DATA_SEEDS);
    else if (kind == "list")
        text = pick(rng, LIST_SEEDS);
    else
        text = pick(rng, DIR_SEEDS);
    text = mutate(rng, text);
    const int storage = std::uniform_int_distribution<int>(0, 5)(rng);
    if (storage == 1 || storage == 3)
        kind += "+gz";
    if (storage == 2 || storage == 3)
        kind += "+bom";
    // a sequence type now and then, for the readers that take one
    static const char *const TYPES[] = {"DNA", "CODON", "NT2AA", "MORPH", "BIN", "AA"};
    if (std::uniform_int_distribution<int>(0, 7)(rng) == 0)
        kind += std::string("+st=") + pick(rng, TYPES);
    // and a subsample of the partitions, or all-gap sequences kept
    if (std::uniform_int_distribution<int>(0, 7)(rng) == 0)
        kind += "+sub=" + std::to_string(std::uniform_int_distribution<int>(-3, 3)(rng));
    if (std::uniform_int_distribution<int>(0, 7)(rng) == 0)
        kind += "+keep";
    // and separate topologies, whose partitions may have taxa of their own
    if (std::uniform_int_distribution<int>(0, 7)(rng) == 0)
        kind += "+unlinked";
    return input;
}

int run(const FuzzInput &input) {
    const std::string &kind = input.kind, &text = input.text;
    folder = make_temporary_folder("morvane_partition_fuzz.");
    if (folder.empty()) {
        std::perror("mkdtemp");
        std::abort();
    }
    // MORVANE_FUZZ_LOG=FILE keeps what the children print, for a look at one replayed input;
    // otherwise standard error is kept for the check of a refusal
    if (const char *log = std::getenv("MORVANE_FUZZ_LOG")) {
        std::freopen(log, "a", stdout);
        std::freopen(log, "a", stderr);
    } else {
        error_file = folder + "/stderr.txt";
        std::freopen(error_file.c_str(), "w", stderr);
    }
    // a refusal ends the process through quick_exit
    at_quick_exit(end_of_refusal);
    if (chdir(folder.c_str()) != 0)
        std::abort();

    // the kind: the form, then "+" options
    Storage storage;
    std::vector<std::string> options;
    convert_string_vec(kind.c_str(), options, '+');
    const std::string form = options.empty() ? "" : options[0];
    std::string sequence_type, subsample;
    bool keep_empty = false, unlinked = false;
    for (size_t i = 1; i < options.size(); i++) {
        const std::string &option = options[i];
        storage.gzip = storage.gzip || option == "gz";
        storage.mark = storage.mark || option == "bom";
        keep_empty = keep_empty || option == "keep";
        unlinked = unlinked || option == "unlinked";
        if (option.compare(0, 3, "st=") == 0)
            sequence_type = option.substr(3);
        if (option.compare(0, 4, "sub=") == 0)
            subsample = option.substr(4);
    }
    for (const auto &file : FILES)
        write_file(file[0], file[1], storage);
    std::vector<std::string> words = {"morvane"};
    const bool from_main = form == "raxml" || form == "nexus";
    if (from_main)
        words.insert(words.end(), {"-s", std::string(MORVANE_TEST_DATA) + "/mb_primates.phy"});
    std::string definition;
    if (form == "list") {
        definition = text;
    } else if (form == "dir") {
        std::filesystem::create_directory("loci");
        write_file("loci/a.phy", FILES[0][1], storage);
        write_file("loci/b.fa", FILES[1][1], storage);
        write_file("loci/x.phy", text, storage);
        definition = "loci";
    } else {
        definition = form == "raxml" ? "parts.txt" : "parts.nex";
        write_file(definition, text, storage);
    }
    words.insert(words.end(), {unlinked ? "-S" : "-p", definition, "-nt", "1"});
    if (!sequence_type.empty())
        words.insert(words.end(), {"-st", sequence_type});
    if (!subsample.empty())
        words.insert(words.end(), {"--subsample", subsample, "--subsample-seed", "7"});
    if (keep_empty)
        words.push_back("-keep_empty_seq");
    parse_command_line(words);
    std::unique_ptr<SuperAlignment> aln(unlinked ? new SuperAlignmentUnlinked(Params::getInstance(), detectSeqTypeName)
                                                 : new SuperAlignment(Params::getInstance(), detectSeqTypeName));
    // (sequences kept where they are all gaps fill every partition cut from the written
    // alignment, which holds the taxa of all partitions)
    if (from_main && sequence_type.empty() && subsample.empty())
        check_site_counts(*aln, form, text);
    if (from_main && sequence_type.empty() && subsample.empty() && !keep_empty && !unlinked)
        check_written_schemes(*aln);
    aln.reset();
    remove_folder();
    return 0;
}

} // namespace partition_fuzz
