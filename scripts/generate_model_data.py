#!/usr/bin/env python3
"""Generate the program's built-in model definition texts from the model data files.

Usage (from the repository root):
    python3 scripts/generate_model_data.py [--data DIR] [--check]

DIR is the folder of the model data (default: ../shared/data/models next to the
repository). The outputs are model/builtin_protein_models.cpp (the built-in protein models
as one NEXUS models block, and the names of the built-in protein models whose numbers are
not in the data folder) and model/builtin_mixture_models.cpp (the mixture class matrices,
the mixtures and profile mixtures, and the profile frequency vectors). A model whose numbers
are not in the data folder is still defined, with the text "not included", so that its name
is known and cannot be redefined. The outputs depend only on the data files, so running the
script again reproduces them byte for byte; --check only compares and exits 1 on a
difference.

Every matrix is copied token for token from its data file. The one change is the one the
program's definitions ask for: the frequency vectors of the models in RESCALED_FREQUENCIES
are divided by their sum, so that they sum to 1.
"""
import argparse
import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(REPO, "model", "builtin_protein_models.cpp")
MIXTURE_OUTPUT = os.path.join(REPO, "model", "builtin_mixture_models.cpp")
CODON_OUTPUT = os.path.join(REPO, "model", "builtin_codon_models.cpp")
ELL_OUTPUT = os.path.join(REPO, "ell", "protein_tables.cpp")

# Definition text of a model known by name whose numbers are not in the data folder.
NOT_INCLUDED = "not included"

# Class matrices of the mixtures, in the order of their definitions (file mixture/<NAME>.txt),
# and the two linked exchangeability matrices of profile mixtures.
MIXTURE_CLASSES = [
    "ExpEX2", "BurEX2", "BurEX3", "IntEX3", "HExEX3", "ExtEHO", "HelEHO", "OthEHO", "M1_UL2", "M2_UL2",
    "Q1_UL3", "Q2_UL3", "Q3_UL3", "BUR_EXT", "BUR_HEL", "BUR_OTH", "EXP_EXT", "EXP_HEL", "EXP_OTH",
    "LG4M1", "LG4M2", "LG4M3", "LG4M4", "LG4X1", "LG4X2", "LG4X3", "LG4X4", "EAL", "ELM",
]

# Mixtures whose bodies are fixed texts.
MIXTURE_BODIES = [
    ("EX2", "MIX{BurEX2:0.672020808818762,ExpEX2:1.6413466609931}"),
    ("EX3", "MIX{BurEX3:0.427672756793791,IntEX3:0.837595938019774,HExEX3:1.51863631431518}"),
    ("EHO", "MIX{ExtEHO:0.720274356,HelEHO:0.976798797,OthEHO:0.783109376}"),
    ("UL2", "MIX{M1_UL2:0.581348617,M2_UL2:1.465482789}"),
    ("UL3", "MIX{Q1_UL3:0.484340397,Q2_UL3:0.492780514,Q3_UL3:1.15597274}"),
    ("EX_EHO", "MIX{BUR_EXT:0.761816796788931,BUR_HEL:0.744425646802117,BUR_OTH:0.532457759429489,"
               "EXP_EXT:1.5639387472863,EXP_HEL:2.06403411829438,EXP_OTH:1.43336795177594}"),
    ("LG4M", "MIX{LG4M1,LG4M2,LG4M3,LG4M4}*G4"),
    ("LG4", "MIX{LG4M1,LG4M2,LG4M3,LG4M4}*G4"),
    ("LG4X", "MIX{LG4X1,LG4X2,LG4X3,LG4X4}*R4"),
    ("CF4", "POISSON+FMIX{Fclass1,Fclass2,Fclass3,Fclass4}+F+G"),
    ("JTTCF4G", "JTT+FMIX{empirical,Fclass1,Fclass2,Fclass3,Fclass4}+G"),
]

# Profile mixtures with published class weights (profile/Cn.txt, profile/Cn.weights).
PROFILE_SIZES = [10, 20, 30, 40, 50, 60]

# The built-in protein models, in the order of their definitions.
PROTEIN_MODELS = [
    "POISSON", "DAYHOFF", "DCMUT", "JTT", "MTREV", "WAG", "RTREV", "CPREV", "VT", "BLOSUM62",
    "MTMAM", "LG", "MTART", "MTZOA", "PMB", "HIVB", "HIVW", "JTTDCMUT", "FLU", "MTMET", "MTVER",
    "MTINV", "Q.PFAM", "Q.PFAM_GB", "Q.LG", "Q.BIRD", "Q.INSECT", "Q.MAMMAL", "Q.PLANT",
    "Q.YEAST", "NQ.PFAM", "NQ.BIRD", "NQ.INSECT", "NQ.MAMMAL", "NQ.PLANT", "NQ.YEAST", "FLAVI",
]

# Models written as full non-reversible rate matrices.
NONREVERSIBLE = {"NQ.PFAM", "NQ.BIRD", "NQ.INSECT", "NQ.MAMMAL", "NQ.PLANT", "NQ.YEAST"}

# Frequency vectors taken as published but rescaled to sum to exactly 1.
RESCALED_FREQUENCIES = {"DAYHOFF", "DCMUT", "JTT", "WAG", "LG", "MTZOA", "PMB", "JTTDCMUT", "FLU"}

NUM_STATES = 20

# The built-in empirical codon models (string name, file codon/<NAME>.txt). Each is stored as
# two pieces, the first holding the first CODON_FIRST_PIECE exchangeabilities.
CODON_MODELS = [("model_ECMrest", "ECMrest"), ("model_ECMunrest", "ECMunrest")]
NUM_CODONS = 61
CODON_FIRST_PIECE = 1711


def data_lines(path):
    """The data lines of a model file, each a list of number tokens."""
    with open(path) as f:
        return [line.split() for line in f if line.strip() and not line.lstrip().startswith("#")]


def matrix_lines(name, path):
    """The lines of one definition body, checked for the layout of its kind."""
    lines = data_lines(path)
    if name in NONREVERSIBLE:
        layout = [NUM_STATES] * NUM_STATES + [NUM_STATES]
    else:
        layout = list(range(1, NUM_STATES)) + [NUM_STATES]
    counts = [len(line) for line in lines]
    if counts != layout:
        sys.exit("%s: expected lines of %s numbers, found %s" % (path, layout, counts))
    for line in lines:
        for token in line:
            float(token)  # every token must be a number
    if name in RESCALED_FREQUENCIES:
        freq = [float(token) for token in lines[-1]]
        total = sum(freq)
        lines[-1] = [repr(value / total) for value in freq]
    return lines


def missing_from_notes(data_dir):
    """Names that the data folder's notes list as not available."""
    names = set()
    with open(os.path.join(data_dir, "MISSING.md")) as f:
        for line in f:
            if line.startswith("- "):
                for item in line[2:].split("(")[0].split(","):
                    names.add(item.strip())
    return names


def c_string_lines(text):
    """A C++ string literal as one quoted piece per line of the text."""
    out = []
    for line in text.split("\n")[:-1]:
        out.append('    "%s\\n"' % line.replace("\\", "\\\\").replace('"', '\\"'))
    return "\n".join(out)


def profile_lines(path, count):
    """The frequency vectors of a profile file: count lines of NUM_STATES numbers."""
    lines = data_lines(path)
    if [len(line) for line in lines] != [NUM_STATES] * count:
        sys.exit("%s: expected %d lines of %d numbers" % (path, count, NUM_STATES))
    for line in lines:
        for token in line:
            float(token)
    return lines


def weight_tokens(path, count):
    """The class weights of a weight file: one line of count numbers."""
    lines = data_lines(path)
    if len(lines) != 1 or len(lines[0]) != count:
        sys.exit("%s: expected one line of %d weights" % (path, count))
    for token in lines[0]:
        float(token)
    return lines[0]


def append_matrix(nexus, name, lines):
    nexus.append("model %s =" % name)
    body = [" ".join(line) for line in lines]
    body[-1] += ";"
    nexus.extend(body)


def generate_mixtures(data_dir, noted):
    mixture_dir = os.path.join(data_dir, "mixture")
    profile_dir = os.path.join(data_dir, "profile")
    nexus = ["#nexus", "begin models;"]
    for name in MIXTURE_CLASSES:
        path = os.path.join(mixture_dir, name + ".txt")
        if os.path.exists(path):
            append_matrix(nexus, name, matrix_lines(name, path))
        elif name in noted:
            nexus.append("model %s = %s;" % (name, NOT_INCLUDED))
        else:
            sys.exit("%s has no data file and is not listed in MISSING.md" % name)
    for name, body in MIXTURE_BODIES:
        nexus.append("model %s = %s;" % (name, body))
    for k, line in enumerate(profile_lines(os.path.join(profile_dir, "CF4.txt"), 4), 1):
        nexus.append("frequency Fclass%d = %s;" % (k, " ".join(line)))
    for n in PROFILE_SIZES:
        for k, line in enumerate(profile_lines(os.path.join(profile_dir, "C%d.txt" % n), n), 1):
            nexus.append("frequency C%dpi%d = %s;" % (n, k, " ".join(line)))
    for n in PROFILE_SIZES:
        weights = weight_tokens(os.path.join(profile_dir, "C%d.weights" % n), n)
        classes = ",".join("C%dpi%d:1:%s" % (n, k, w) for k, w in enumerate(weights, 1))
        nexus.append("model C%d = POISSON+G+FMIX{%s};" % (n, classes))
    weights = weight_tokens(os.path.join(profile_dir, "C20Test.weights"), 20)
    classes = ",".join("C20pi%d:1:%s" % (k, w) for k, w in enumerate(weights, 1))
    nexus.append("model C20Test = POISSON+G+FMIX{%s};" % classes)
    for n in (10, 20):
        classes = ",".join("C%dpi%d" % (n, k) for k in range(1, n + 1))
        nexus.append("model C%dOpt = POISSON+G+FMIX{%s};" % (n, classes))
    nexus.append("end;")
    text = "\n".join(nexus) + "\n"
    return """// Generated by scripts/generate_model_data.py from the model data files; do not edit.
// Sources: mixture/<NAME>.txt and profile/ of the model data folder (see its SOURCES.md).
#include "model/builtinmodels.h"

const char BUILTIN_MIXTURE_MODELS[] =
%s;
""" % c_string_lines(text)


def generate(data_dir):
    protein_dir = os.path.join(data_dir, "protein")
    available, missing = [], []
    for name in PROTEIN_MODELS:
        path = os.path.join(protein_dir, name + ".txt")
        (available if os.path.exists(path) else missing).append(name)
    noted = missing_from_notes(data_dir)
    for name in missing:
        if name not in noted:
            sys.exit("%s has no data file and is not listed in MISSING.md" % name)

    nexus = ["#nexus", "begin models;"]
    for name in PROTEIN_MODELS:
        if name in missing:
            nexus.append("model %s = %s;" % (name, NOT_INCLUDED))
        else:
            append_matrix(nexus, name, matrix_lines(name, os.path.join(protein_dir, name + ".txt")))
    nexus.append("end;")
    text = "\n".join(nexus) + "\n"

    missing_list = "\n".join('    "%s",' % name for name in missing)
    return """// Generated by scripts/generate_model_data.py from the model data files; do not edit.
// Sources: protein/<NAME>.txt of the model data folder (see its SOURCES.md).
#include "model/builtinmodels.h"

const char BUILTIN_PROTEIN_MODELS[] =
%s;

const char *const MISSING_PROTEIN_MODELS[] = {
%s
};

const int NUM_MISSING_PROTEIN_MODELS = %d;
""" % (c_string_lines(text), missing_list, len(missing))


def codon_lines(path):
    """The lines of a codon model text: the lower triangle, the frequencies, the codons."""
    lines = data_lines(path)
    layout = list(range(1, NUM_CODONS)) + [NUM_CODONS, NUM_CODONS]
    if [len(line) for line in lines] != layout:
        sys.exit("%s: expected lines of %s tokens" % (path, layout))
    for line in lines[:-1]:
        for token in line:
            float(token)
    for token in lines[-1]:
        if len(token) != 3 or any(c not in "ACGT" for c in token):
            sys.exit("%s: %s is not a codon" % (path, token))
    return lines


def generate_codons(data_dir):
    codon_dir = os.path.join(data_dir, "codon")
    pieces = []
    for string_name, file_name in CODON_MODELS:
        lines = [" ".join(line) for line in codon_lines(os.path.join(codon_dir, file_name + ".txt"))]
        split, count = 0, 0
        while count < CODON_FIRST_PIECE:
            split += 1
            count += split
        if count != CODON_FIRST_PIECE:
            sys.exit("the first piece must end at a row end")
        first, rest = "\n".join(lines[:split]) + "\n", "\n".join(lines[split:]) + "\n"
        pieces.append("""const char %s1[] =
%s;

const char %s2[] =
%s;
""" % (string_name, c_string_lines(first), string_name, c_string_lines(rest)))
    joined = "\n".join("const std::string %s = std::string(%s1) + \" \" + %s2;" % (name, name, name)
                       for name, _ in CODON_MODELS)
    return """// Generated by scripts/generate_model_data.py from the model data files; do not edit.
// Sources: codon/<NAME>.txt of the model data folder (see its SOURCES.md).
#include <string>

#include "model/modelcodon.h"

namespace {

%s
} // namespace

%s
""" % ("\n".join(pieces), joined)


# The embedded library's protein matrices by model code (file ell/<NAME>.txt), and its two
# four-matrix sets (files mixture/<SET>1.txt to <SET>4.txt).
ELL_PROTEIN_MODELS = [
    "DAYHOFF", "DCMUT", "JTT", "MTREV", "WAG", "RTREV", "CPREV", "VT", "BLOSUM62", "MTMAM", "LG",
    "MTART", "MTZOA", "PMB", "HIVB", "HIVW", "JTTDCMUT", "FLU",
]
ELL_FOUR_MATRIX_SETS = ["LG4M", "LG4X"]


def ell_matrix(path):
    """The lower triangle (row order (1,0), (2,0), (2,1), ...) and the frequencies of a file,
    as the number tokens of the file."""
    lines = data_lines(path)
    layout = list(range(1, NUM_STATES)) + [NUM_STATES]
    if [len(line) for line in lines] != layout:
        sys.exit("%s: expected lines of %s numbers" % (path, layout))
    for line in lines:
        for token in line:
            float(token)
    return [token for line in lines[:-1] for token in line], lines[-1]


def c_number_rows(tokens, per_line=8):
    return "\n".join("    " + " ".join(t + "," for t in tokens[i:i + per_line])
                     for i in range(0, len(tokens), per_line))


def generate_ell(data_dir):
    rates, freqs = [], []
    for name in ELL_PROTEIN_MODELS:
        r, f = ell_matrix(os.path.join(data_dir, "ell", name + ".txt"))
        rates.append("    // %s\n%s" % (name, c_number_rows(r)))
        freqs.append("    // %s\n%s" % (name, c_number_rows(f)))
    sets = []
    for name in ELL_FOUR_MATRIX_SETS:
        set_rates, set_freqs = [], []
        for k in range(1, 5):
            r, f = ell_matrix(os.path.join(data_dir, "mixture", "%s%d.txt" % (name, k)))
            set_rates.append("    // %s%d\n%s" % (name, k, c_number_rows(r)))
            set_freqs.append("    // %s%d\n%s" % (name, k, c_number_rows(f)))
        sets.append("""const double ell%sRates[4 * 190] = {
%s
};

const double ell%sFrequencies[4 * 20] = {
%s
};
""" % (name, "\n".join(set_rates), name, "\n".join(set_freqs)))
    return """// Generated by scripts/generate_model_data.py from the model data files; do not edit.
// Sources: ell/<NAME>.txt and mixture/LG4M1-4, LG4X1-4 of the model data folder (see its
// SOURCES.md). Each matrix is its lower triangle in row order (1,0), (2,0), (2,1), ...
#include "ell/protein_tables.h"

const double ellProteinRates[ELL_NUM_PROTEIN_TABLES][190] = {
%s
};

const double ellProteinFrequencies[ELL_NUM_PROTEIN_TABLES][20] = {
%s
};

%s""" % ("\n".join("    {\n%s\n    }," % r for r in rates),
          "\n".join("    {\n%s\n    }," % f for f in freqs), "\n".join(sets))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", default=os.path.join(os.path.dirname(REPO), "shared", "data", "models"))
    parser.add_argument("--check", action="store_true", help="compare with the committed output only")
    args = parser.parse_args()
    outputs = [(OUTPUT, generate(args.data)),
               (MIXTURE_OUTPUT, generate_mixtures(args.data, missing_from_notes(args.data))),
               (CODON_OUTPUT, generate_codons(args.data)),
               (ELL_OUTPUT, generate_ell(args.data))]
    for path, content in outputs:
        if args.check:
            if not os.path.exists(path):
                sys.exit("%s is missing" % path)
            with open(path) as f:
                if f.read() != content:
                    sys.exit("%s is out of date" % path)
        else:
            with open(path, "w") as f:
                f.write(content)


if __name__ == "__main__":
    main()
