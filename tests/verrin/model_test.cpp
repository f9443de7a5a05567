// The library's substitution models: names, the initial matrices, frequencies from the
// reference, pseudo-counts and the estimated matrices, the built-in protein matrices and
// the export texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

#include "model/builtinmodels.h"
#include "verrin/alignment/alignment.h"
#include "verrin/alignment/seqregions.h"
#include "verrin/model/model.h"
#include "verrin_test_support.h"

namespace verrin {
namespace {

using test_support::VerboseScope;

// Tests the models from the outside, by comparing their arrays and texts with values worked out
// here. Expected matrices follow one pattern: form the unscaled rates, fill each diagonal so that
// the row sums to zero, then divide by the frequency-weighted total of the leaving rates, which is
// what mutation_mat_scale holds. Frequencies come from the reference and must be set before counts
// are turned into rates. Errors are compared by their text; argument_error turns a thrown
// std::invalid_argument into its message and lets other exceptions through.
template <typename F>
std::string argument_error(F f) {
    try {
        f();
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Reads the rate from state i to state j; rows are stored one after another, num_states_ entries
// each.
double q(const ModelBase &m, int i, int j) { return m.mutation_mat[i * m.num_states_ + j]; }

TEST(VerrinModel, NamesAndSequenceTypes) {
    EXPECT_EQ(ModelBase::parseModel("gtr"), ModelBase::GTR);
    EXPECT_EQ(ModelBase::parseModel("DEFAULT"), ModelBase::DEFAULT);
    // Letter case matters here: gtr is accepted in lower case, but Default is not taken for
    // DEFAULT.
    EXPECT_EQ(ModelBase::parseModel("Default"), ModelBase::UNKNOWN);
    EXPECT_EQ(ModelBase::parseModel("q.pfam"), ModelBase::Q_PFAM);
    EXPECT_EQ(ModelBase::parseModel("NQ.yeast"), ModelBase::NQ_YEAST);
    // A name that is not known gives UNKNOWN instead of an exception.
    EXPECT_EQ(ModelBase::parseModel("HKY"), ModelBase::UNKNOWN);
    EXPECT_EQ(ModelBase::aa_models_mapping.size(), 36u);
    EXPECT_EQ(ModelBase::detectSeqType(ModelBase::UNREST), SeqRegion::SEQ_DNA);
    EXPECT_EQ(ModelBase::detectSeqType(ModelBase::CPREV), SeqRegion::SEQ_PROTEIN);
    EXPECT_EQ(ModelBase::detectSeqType(ModelBase::DEFAULT), SeqRegion::SEQ_UNKNOWN);
    VerboseScope quiet(VB_QUIET);
    // With a known sequence type, UNKNOWN and DEFAULT fall back to a model for that type: GTR for
    // DNA, LG for protein.
    Model unknown(ModelBase::UNKNOWN, SeqRegion::SEQ_DNA);
    EXPECT_EQ(unknown.getParams().model_name, "GTR");
    Model protein(ModelBase::DEFAULT, SeqRegion::SEQ_PROTEIN);
    EXPECT_EQ(protein.getParams().model_name, "LG");
    // Here the type is derived from the model instead, so WAG alone is enough to choose 20 states.
    Model detected(ModelBase::WAG, SeqRegion::SEQ_AUTO);
    EXPECT_EQ(detected.model_base->num_states_, 20);
    EXPECT_EQ(detected.model_base->getSeqType(), SeqRegion::SEQ_PROTEIN);
}

TEST(VerrinModel, ConstructionErrors) {
    VerboseScope quiet(VB_QUIET);
    struct Case {
        ModelBase::SubModel model;
        SeqRegion::SeqType type;
        const char *message;
    };
    // The first three cases leave the sequence type open, the next two pair a model with the wrong
    // type, and the last two name protein models that are known but have no numbers to load.
    const std::vector<Case> cases = {
        {ModelBase::DEFAULT, SeqRegion::SEQ_AUTO, "Either sub_model or seqtype must be non-AUTO"},
        {ModelBase::DEFAULT, SeqRegion::SEQ_UNKNOWN, "Unable to select a substitution model from an unknown/auto-detect seqtype"},
        {ModelBase::UNKNOWN, SeqRegion::SEQ_AUTO, "Unable to select a substitution model from an unknown/auto-detect seqtype"},
        {ModelBase::LG, SeqRegion::SEQ_DNA, "Invalid or unsupported DNA model: LG"},
        {ModelBase::GTR, SeqRegion::SEQ_PROTEIN, "Model not found: GTR"},
        {ModelBase::NQ_PFAM, SeqRegion::SEQ_AUTO,
         "The numbers of the built-in protein model NQ.PFAM are not included in this build"},
        {ModelBase::FLAVI, SeqRegion::SEQ_PROTEIN,
         "The numbers of the built-in protein model FLAVI are not included in this build"},
    };
    // If the constructor accepts a pair, argument_error returns its placeholder text, which
    // matches no expected message.
    for (const Case &c : cases) EXPECT_EQ(argument_error([&] { Model(c.model, c.type); }), c.message);
}

TEST(VerrinModel, InitialMatrices) {
    VerboseScope quiet(VB_QUIET);
    ModelDNA jc(ModelBase::JC);
    // This is the natural logarithm of 0.25, compared exactly.
    EXPECT_EQ(jc.root_log_freqs[2], -1.3862943611198906);
    // JC keeps no pseudo-counts, so code that reads this array must allow for null.
    EXPECT_EQ(jc.pseu_mutation_count, nullptr);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(q(jc, i, j), i == j ? -1 : 1.0 / 3);
            // Each entry is a frequency times a rate: 0.25 * -1 on the diagonal and 0.25 * 1/3 =
            // 1/12 elsewhere.
            EXPECT_EQ(jc.freq_j_transposed_ij[i * 4 + j], i == j ? -0.25 : 1.0 / 12);
        }
    // GTR from its fixed counts with equal frequencies.
    ModelDNA gtr(ModelBase::GTR);
    // Before scaling this entry is 12, the two opposite counts summing to 3 and divided by the
    // frequency 0.25; 12 / 168 = 3 / 42.
    EXPECT_NEAR(q(gtr, 0, 1), 3.0 / 42, 1e-15);
    EXPECT_NEAR(q(gtr, 1, 3), 43.0 / 42, 1e-15);
    EXPECT_NEAR(q(gtr, 0, 0), -17.0 / 42, 1e-15);
    // The unscaled rows leave at 68, 196, 136 and 272; weighted by 0.25 each, they add up to 168.
    EXPECT_NEAR(gtr.mutation_mat_scale, 168, 1e-12);
    ModelDNA unrest(ModelBase::UNREST);
    // Times the scale of 84 this is 160, or a count of 40 over 0.25. GTR has 172 at the same entry
    // because it adds the count of the opposite direction.
    EXPECT_NEAR(q(unrest, 1, 3), 40.0 / 21, 1e-15);
    EXPECT_NEAR(unrest.mutation_mat_scale, 84, 1e-12);
    for (ModelBase::SubModel sub : {ModelBase::GTR20, ModelBase::NONREV}) {
        ModelAA model(sub);
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j) ASSERT_NEAR(q(model, i, j), i == j ? -1 : 1.0 / 19, 1e-15);
        // Equal counts of 1 with frequencies of 1/20 give a rate of 40 for GTR20, which adds both
        // directions, and 20 for NONREV. With 19 targets per state the totals are 760 and 380,
        // while the scaled matrices are the same.
        EXPECT_NEAR(model.mutation_mat_scale, sub == ModelBase::GTR20 ? 760 : 380, 1e-12);
    }
    // The derived arrays agree with Q and the frequencies.
    for (const ModelBase *m : {static_cast<const ModelBase *>(&gtr), static_cast<const ModelBase *>(&unrest)}) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m->diagonal_mut_mat[i], q(*m, i, i));
            for (int j = 0; j < 4; ++j) {
                // Swapping the indices is the point: column i of the matrix lies in consecutive
                // places here.
                EXPECT_EQ(m->transposed_mut_mat[j * 4 + i], q(*m, i, j));
                // The first index is the target state: entry (i, j) is the frequency of j times
                // the rate from j to i.
                EXPECT_NEAR(m->freq_j_transposed_ij[i * 4 + j], m->root_freqs[j] * q(*m, j, i), 1e-15);
            }
        }
    }
}

// The LG numbers read from the generated text here, independently of the model code.
TEST(VerrinModel, EmpiricalProteinMatrixFollowsItsExchangeabilities) {
    VerboseScope quiet(VB_QUIET);
    const char *text = std::strstr(builtin_prot_models, "model LG =");
    // Must stop the test on failure, since the next line does arithmetic on the pointer.
    ASSERT_NE(text, nullptr);
    // Takes the text between the equals sign and the first semicolon, so the stream cannot run on
    // into the next model.
    std::string body(text + strlen("model LG ="), std::strchr(text, ';'));
    std::istringstream in(body);
    double s[20][20] = {}, pi[20], pi_sum = 0;
    // The text lists just the lower triangle, row by row: (1,0), then (2,0), (2,1) and so on, 190
    // numbers in all. Each is mirrored to the upper half.
    for (int i = 1; i < 20; ++i)
        for (int j = 0; j < i; ++j) {
            in >> s[i][j];
            s[j][i] = s[i][j];
        }
    for (double &f : pi) {
        in >> f;
        // The listed frequencies need not add up to exactly 1, so they are divided by their sum
        // wherever they are used.
        pi_sum += f;
    }
    // A missing or malformed number leaves the stream failed, which would make every later
    // expectation meaningless.
    ASSERT_TRUE(in);
    double total = 0;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            if (i != j) total += pi[i] / pi_sum * s[i][j];
    ModelAA lg(ModelBase::LG);
    for (int i = 0; i < 20; ++i) {
        EXPECT_NEAR(lg.root_freqs[i], pi[i] / pi_sum, 1e-15);
        double row = 0;
        for (int j = 0; j < 20; ++j) {
            if (i != j) {
                ASSERT_NEAR(q(lg, i, j), s[i][j] / total, 1e-12 * s[i][j] / total);
            }
            // The diagonal is included, so a proper rate matrix gives a row sum of zero.
            row += q(lg, i, j);
        }
        EXPECT_NEAR(row, 0, 1e-13);
    }
    // The exported matrix is on the scale of the published exchangeabilities.
    EXPECT_NEAR(lg.mutation_mat_scale * q(lg, 1, 0), s[1][0], 1e-12 * s[1][0]);
    // False means that nothing changed: a built-in matrix is not estimated from counts.
    EXPECT_FALSE(lg.updateMutationMatEmpirical());
    // Initialising again keeps the arrays and the parsed definitions, and gives the same matrix.
    const ModelsBlock *block = lg.model_block;
    const double *matrix = lg.mutation_mat;
    const double before = q(lg, 3, 7);
    lg.init();
    EXPECT_EQ(lg.model_block, block);
    EXPECT_EQ(lg.mutation_mat, matrix);
    EXPECT_EQ(q(lg, 3, 7), before);
}

TEST(VerrinModel, FrequenciesFromTheReference) {
    VerboseScope quiet(VB_QUIET);
    Alignment aln;
    aln.seq_type = SeqRegion::SEQ_DNA;
    // State 3, which is T, does not occur here, so its frequency would be zero and could not be
    // inverted.
    aln.ref_seq = {0, 1, 2, 0, 1, 2, 0, 0};
    ModelDNA gtr(ModelBase::GTR);
    try {
        gtr.extractRefInfo(&aln);
        FAIL() << "no error";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Root frequency of state T is zero!");
    }
    ModelDNA jc(ModelBase::JC);
    // JC takes the same reference because it keeps equal frequencies whatever the sequence holds.
    EXPECT_NO_THROW(jc.extractRefInfo(&aln));
    EXPECT_EQ(jc.root_freqs[3], 0.25);
    // Now nine sites hold 4, 2, 2 and 1 of the states, giving 4/9 for A, 2/9 for C and an inverse
    // of 9 for T.
    aln.ref_seq.push_back(3);
    ModelDNA fitted(ModelBase::GTR);
    fitted.extractRefInfo(&aln);
    EXPECT_EQ(fitted.root_freqs[0], 4.0 / 9);
    EXPECT_EQ(fitted.inverse_root_freqs[3], 9);
    EXPECT_NEAR(fitted.root_log_freqs[1], std::log(2.0 / 9), 1e-15);
    Alignment empty;
    EXPECT_THROW(fitted.extractRefInfo(&empty), std::logic_error);
}

TEST(VerrinModel, PseudoCountsAndTheEstimatedMatrix) {
    VerboseScope quiet(VB_QUIET);
    // A fixed seed makes the reference and the samples the same on every run.
    std::mt19937 random(3);
    Alignment aln;
    aln.seq_type = SeqRegion::SEQ_DNA;
    const PositionType length = 500;
    // The first four sites hold each state once, so that extractRefInfo cannot meet a zero
    // frequency.
    for (PositionType p = 0; p < length; ++p) aln.ref_seq.push_back(static_cast<StateType>(p < 4 ? p : random() % 4));
    auto random_sample = [&]() {
        Sequence s("x");
        // The step is at least 1, which keeps the positions strictly increasing.
        for (PositionType p = static_cast<PositionType>(random() % 7); p < length; p += 1 + random() % 25) {
            if (random() % 4 == 0) {
                s.emplace_back(TYPE_N, p, 2);
                // An N entry spans two sites, so its second site is stepped over to keep the next
                // entry from overlapping it.
                ++p;
            } else {
                // Adding 1 to 3 modulo 4 cannot give the reference state back: 2 becomes 3, 0 or
                // 1.
                s.emplace_back(static_cast<StateType>((aln.ref_seq[p] + 1 + random() % 3) % 4), p);
            }
        }
        return s.getLowerLhVector(length, 4, SeqRegion::SEQ_DNA);
    };
    ModelDNA model(ModelBase::GTR);
    model.extractRefInfo(&aln);
    double counts[16];
    // The model starts from non-zero counts, so the expected ones must start from the same values.
    std::copy(model.pseu_mutation_count, model.pseu_mutation_count + 16, counts);
    for (int round = 0; round < 5; ++round) {
        auto a = random_sample(), b = random_sample();
        model.updatePesudoCount(&aln, *a, *b);
        // The count of the same walk done site by site.
        auto state_at = [&](const SeqRegions &r, PositionType p) -> int {
            // A region's position is its last site, so the first one ending at or after the site
            // covers it. Types that are not a single state give -1.
            for (const SeqRegion &region : r)
                if (region.position >= p) return region.type == TYPE_R ? aln.ref_seq[p] : region.type < 4 ? region.type : -1;
            return -1;
        };
        // Returns the raw type, where a reference stretch stays TYPE_R, unlike the state lookup
        // above.
        auto type_at = [&](const SeqRegions &r, PositionType p) -> StateType {
            for (const SeqRegion &region : r)
                if (region.position >= p) return region.type;
            return TYPE_N;
        };
        for (PositionType p = 0; p < length; ++p) {
            const int s1 = state_at(*a, p), s2 = state_at(*b, p);
            // Sites count when both states are known and the region types differ. Two reference
            // stretches share a type and are skipped, while reference A against G adds 1 to
            // counts[2].
            if (s1 >= 0 && s2 >= 0 && type_at(*a, p) != type_at(*b, p)) counts[s1 * 4 + s2] += 1;
        }
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(model.pseu_mutation_count[i], counts[i]) << i;
    EXPECT_TRUE(model.updateMutationMatEmpirical());
    double expected[16], total = 0;
    for (int i = 0; i < 4; ++i) {
        double row = 0;
        for (int j = 0; j < 4; ++j)
            if (i != j) row += expected[i * 4 + j] = (counts[i * 4 + j] + counts[j * 4 + i]) / model.root_freqs[i];
        // In a 4 by 4 array i * 5 equals i * 4 + i, the diagonal.
        expected[i * 5] = -row;
        total += row * model.root_freqs[i];
    }
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(model.mutation_mat[i], expected[i] / total, 1e-15) << i;
    EXPECT_NEAR(model.mutation_mat_scale, total, 1e-12 * total);
    // Nothing changes any more once the counts stay.
    EXPECT_FALSE(model.updateMutationMatEmpirical());
    // Frozen and fixed models neither count nor change.
    Model frozen(ModelBase::GTR, SeqRegion::SEQ_DNA);
    frozen.fixParameters(true);
    auto a = random_sample();
    frozen.model_base->updatePesudoCount(&aln, *a, *random_sample());
    // The count from A to C still has its starting value of 1.
    EXPECT_EQ(frozen.model_base->pseu_mutation_count[1], 1.0);
    EXPECT_FALSE(frozen.model_base->updateMutationMatEmpirical());
    ModelDNA jc(ModelBase::JC);
    // With no count array to write to, this call has to do nothing.
    jc.updatePesudoCount(&aln, *a, *random_sample());
    EXPECT_FALSE(jc.updateMutationMatEmpirical());
    EXPECT_EQ(q(jc, 0, 1), 1.0 / 3);
}

TEST(VerrinModel, ReadsDefinitionTexts) {
    ModelAA model(ModelBase::GTR20);
    std::string rates;
    // Each row has nineteen ones and -19 on the diagonal, summing to 0. Row 3 gets -18.99, so it
    // is off by 0.01 and must be the one named.
    for (int i = 0; i < 400; ++i) rates += (i / 20 == i % 20 ? (i / 20 == 3 ? "-18.99 " : "-19 ") : "1 ");
    try {
        std::istringstream in(rates);
        model.readRates(in, false);
        FAIL() << "no error";
    } catch (const std::string &message) {
        EXPECT_EQ(message, "Row 3 does not sum to 0");
    }
    std::istringstream missing("1 2 3");
    EXPECT_THROW(model.readRates(missing, true), std::string);
    std::string freqs;
    // The sum is 0.049 + 19 * 0.05 = 0.999, just far enough from 1 to need normalising.
    for (int i = 0; i < 20; ++i) freqs += i == 0 ? "0.049 " : "0.05 ";
    // The frequencies are rescaled at both levels; only the notice depends on the verbosity.
    for (int level : {VB_MIN, VB_MED}) {
        VerboseScope verbose(level);
        testing::internal::CaptureStdout();
        std::istringstream in(freqs);
        model.readStateFreq(in);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Normalizing state frequencies so that sum of them equals to 1") != std::string::npos,
                  level >= VB_MED);
        EXPECT_NEAR(model.root_freqs[0], 0.049 / 0.999, 1e-15);
        EXPECT_NEAR(model.root_freqs[1], 0.05 / 0.999, 1e-15);
    }
    try {
        model.readParametersString("1 -1");
        FAIL() << "no error";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Negative rates found");
    }
}

TEST(VerrinModel, ExportTexts) {
    VerboseScope quiet(VB_QUIET);
    Model jc(ModelBase::JC, SeqRegion::SEQ_DNA);
    const Model::ModelParams params = jc.getParams();
    EXPECT_EQ(params.model_name, "JC");
    // Letters are followed by three tabs but numbers by one, and each line ends in a tab.
    EXPECT_EQ(params.root_freqs_str, "A\t\t\tC\t\t\tG\t\t\tT\t\t\t\n0.25\t0.25\t0.25\t0.25\t\n");
    EXPECT_EQ(params.q_matrix_str,
              "\tA\t\t\tC\t\t\tG\t\t\tT\t\t\t\n"
              "A\t-1\t0.333333\t0.333333\t0.333333\t\n"
              "C\t0.333333\t-1\t0.333333\t0.333333\t\n"
              "G\t0.333333\t0.333333\t-1\t0.333333\t\n"
              "T\t0.333333\t0.333333\t0.333333\t-1\t\n");
    Model gtr(ModelBase::GTR, SeqRegion::SEQ_DNA);
    // The exported rates are multiplied back by the scale: 3/42 * 168 gives the 12 from A to C.
    EXPECT_EQ(gtr.getParams().q_matrix_str,
              "\tA\t\t\tC\t\t\tG\t\t\tT\t\t\t\n"
              "A\t-68\t12\t40\t16\t\n"
              "C\t12\t-196\t12\t172\t\n"
              "G\t40\t12\t-136\t84\t\n"
              "T\t16\t172\t84\t-272\t\n");
    // A bare ModelBase has no matrix or frequencies filled in, and exporting it must still return
    // a short text.
    ModelBase bare(ModelBase::JC, 4);
    EXPECT_EQ(bare.exportQMatrixStr(), "\n");
    EXPECT_EQ(bare.exportRootFrequenciesStr(), "\n \n");
    Model protein(ModelBase::GTR20, SeqRegion::SEQ_PROTEIN);
    // Twenty letters with three tabs each make 80 characters, exactly the header without its
    // newline.
    const std::string header = protein.getParams().root_freqs_str.substr(0, 80);
    EXPECT_EQ(header, "A\t\t\tR\t\t\tN\t\t\tD\t\t\tC\t\t\tQ\t\t\tE\t\t\tG\t\t\tH\t\t\tI\t\t\tL\t\t\tK\t\t\tM\t\t\tF\t\t\tP\t\t\tS\t\t\tT\t\t\tW\t\t\tY\t\t\tV\t\t\t");
}

} // namespace
} // namespace verrin
