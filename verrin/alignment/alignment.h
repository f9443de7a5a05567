// An alignment of very many closely related sequences held as one reference sequence plus,
// per sample, the list of its differences; read from FASTA, PHYLIP or FERROW and written to
// any of them.
#ifndef MORVANE_VERRIN_ALIGNMENT_ALIGNMENT_H
#define MORVANE_VERRIN_ALIGNMENT_ALIGNMENT_H

#include <istream>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "verrin/alignment/seqregion.h"
#include "verrin/alignment/sequence.h"

namespace verrin {

class Tree;

class Alignment {
public:
    enum InputType { IN_FASTA = 0, IN_PHYLIP = 1, IN_FERROW = 2, IN_AUTO = 3, IN_UNKNOWN = 4 };

    // The samples; after a read in the order of sortSeqsByDistances.
    std::vector<Sequence> data;
    // The reference, one state per site.
    std::vector<StateType> ref_seq;
    StateType num_states = 4;
    InputType aln_format = IN_AUTO;
    // The trees that have taken in the current contents; emptied by every read.
    std::unordered_set<Tree *> attached_trees;
    SeqRegion::SeqType seq_type = SeqRegion::SEQ_AUTO;

    Alignment() = default;
    // Read from a file or a stream; an empty reference text means none.
    Alignment(const std::string &aln_filename, const std::string &ref_seq_str = "",
              InputType format = IN_AUTO, SeqRegion::SeqType seqtype = SeqRegion::SEQ_AUTO);
    Alignment(std::istream &in, const std::string &ref_seq_str = "", InputType format = IN_AUTO,
              SeqRegion::SeqType seqtype = SeqRegion::SEQ_AUTO);
    ~Alignment() = default;

    void reset();

    static InputType parseAlnFormat(const std::string &n_format);
    StateType convertChar2State(char input_state) const;
    static char convertState2Char(const StateType &state, const SeqRegion::SeqType &seqtype);
    void updateNumStates();
    SeqRegion::SeqType detectSequenceType(StrVector &sequences) const;
    PositionType computeSeqDistance(const Sequence &sequence, RealNumType hamming_weight) const;
    void sortSeqsByDistances();
    // The order in which the writers emit the samples: reading the written file gives the
    // samples back in their present order, ties in distance included.
    std::vector<size_t> getWriteOrder() const;
    std::string getRefSeqStr() const;
    std::string getSeqString(const std::string &ref_sequence, const Sequence *sequence) const;
    // Fills ref_seq from a reference text (upper-cased, and corrected when not strict).
    void parseRefSeq(std::string &ref_sequence, bool strict);

    // Reading.
    void read(std::istream &in, const std::string &ref_seq_str = "", InputType format = IN_AUTO,
              SeqRegion::SeqType seqtype = SeqRegion::SEQ_AUTO);
    void read(const std::string &aln_filename, const std::string &ref_seq_str = "",
              InputType format = IN_AUTO, SeqRegion::SeqType seqtype = SeqRegion::SEQ_AUTO);
    void readFastaOrPhylip(std::istream &in, const std::string &ref_seq_str);
    // Refuses a sample name that is given twice (std::invalid_argument naming each).
    void checkUniqueNames() const;
    void readSequences(std::istream &in, StrVector &sequences, StrVector &seq_names, InputType format,
                       bool check_min_seqs);
    void readFasta(std::istream &in, StrVector &sequences, StrVector &seq_names, bool check_min_seqs);
    void readPhylip(std::istream &in, StrVector &sequences, StrVector &seq_names, bool check_min_seqs);
    void processSeq(std::string &sequence, std::string &line, PositionType line_num) const;
    std::string generateRef(StrVector &sequences) const;
    void extractMutations(const StrVector &str_sequences, const StrVector &seq_names,
                          const std::string &ref_sequence);
    void addMutation(Sequence *sequence, char state_char, PositionType pos, PositionType length = -1) const;
    std::string readRefSeq(const std::string &ref_filename, const std::string &seq_name);
    void readFerrow(std::istream &in);

    // Format sniffing; both leave the stream rewound.
    InputType detectInputFile(std::istream &in) const;
    InputType detectFERROWorFASTA(std::istream &in) const;

    // Writing.
    void writeFERROW(std::ostream &out) const;
    void writeFASTA(std::ostream &out) const;
    void writePHYLIP(std::ostream &out) const;
    void write(std::ostream &out, const InputType &format) const;
    // Written under a temporary name and renamed, so the file is whole or absent.
    void write(const std::string &aln_filename, const InputType &format, bool overwrite) const;
};

std::istream &operator>>(std::istream &in, Alignment &aln);
std::ostream &operator<<(std::ostream &out, Alignment &aln);

} // namespace verrin

#endif
