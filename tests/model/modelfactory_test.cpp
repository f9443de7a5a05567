// Model strings: the cut into substitution, frequency and rate parts, the models built from
// them and every message of a malformed string.
#include "model/modelfactory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <fstream>
#include <memory>
#include <sstream>

#include "model/modeldnaerror.h"
#include "model/modelmixture.h"
#include "model/modelset.h"
#include "model/modelsdefinition.h"
#include "nclextra/modelsblock.h"
#include "model/rategamma.h"
#include "model/rategammainvar.h"
#include "model/rateheterogeneity.h"
#include "model/rateinvar.h"
#include "model_test_support.h"
#include "tests/utils/scratch_folder.h"
#include "utils/inputfiles.h"
#include "utils/random.h"

using namespace model_test;

namespace {

// A factory with the two models it built; the test owns all three (no tree deletes them).
struct Built {
    // Members are destroyed in reverse order of declaration: rate, then model, then the factory.
    // The factory keeps plain pointers to both, so the three must be kept together for as long as
    // a test reads the models through the factory.
    std::unique_ptr<ModelFactory> factory;
    std::unique_ptr<ModelSubst> model;
    std::unique_ptr<RateHeterogeneity> rate;
};

// The alignment and tree in use live in holder. Building for a different sequence type replaces
// it, so a test that mixes types reads the results of one build before it asks for the next type,
// because the earlier rate model still points at the tree it was built on.
class ModelFactoryTest : public ModelDefinitionsTest {
protected:
    void SetUp() override {
        ModelDefinitionsTest::SetUp();
        seedSharedStreamOnce(11);
    }

    // Columns of a small alignment of each type: every site variable and informative.
    TestData &data(PML::SeqType type) {
        // Types not named here get five states, as SEQ_MORPH and SEQ_POMO do. SEQ_MULTISTATE first
        // gets five as well and is then raised to six.
        int nstates = type == PML::SEQ_DNA ? 4 : type == PML::SEQ_PROTEIN ? 20 : type == PML::SEQ_BINARY ? 2 : 5;
        if (type == PML::SEQ_MULTISTATE)
            nstates = 6;
        // Each inner list is one site read across four sequences. In each of them two states occur
        // twice, which makes the site variable and parsimony-informative, so the ascertainment
        // variants can be built on it. States stay at 0 and 1 so that the same columns also fit
        // binary data.
        holder.reset(new TestData(type, nstates, {{0, 0, 1, 1}, {1, 1, 0, 0}, {0, 1, 0, 1}}));
        holder->aln->countConstSite();
        return *holder;
    }

    // Takes the string by value, so a change the factory makes to it is lost here; tests that
    // check the rewritten string call buildOn. The alignment is reused while the type stays the
    // same, and holder is tested for null first because a test's first call finds it empty.
    Built build(std::string name, PML::SeqType type = PML::SEQ_DNA) {
        TestData &d = holder && holder->aln->seq_type == type ? *holder : data(type);
        return buildOn(name, d);
    }
    // The string is passed by reference because the factory's constructor writes to it: an empty
    // string receives the default model name, and "+GC" becomes "+G".
    Built buildOn(std::string &name, TestData &d) {
        Built b;
        b.factory.reset(new ModelFactory(Params::getInstance(), name, d.tree.get(), block.get()));
        b.model.reset(b.factory->model);
        b.rate.reset(b.factory->site_rate);
        // The tree only borrows this pointer. It is good for as long as the returned Built lives,
        // and the next build on the same data overwrites it.
        d.tree->model = b.factory->model;
        return b;
    }
    // The explicit std::string selects the other overload. Passing the pointer on as it is would
    // match this one again and recurse without end.
    Built build(const char *name, PML::SeqType type = PML::SEQ_DNA) { return build(std::string(name), type); }

    std::unique_ptr<TestData> holder;
};

// The vector is sized from num_states before the call because getStateFrequency fills it through a
// bare pointer and cannot grow it: four entries for DNA, twenty for protein.
std::vector<double> frequencies(ModelSubst *model) {
    std::vector<double> f(model->num_states);
    model->getStateFrequency(f.data());
    return f;
}

// ---- strings that build ---------------------------------------------------------------------

struct BuildCase {
    const char *model_string;
    PML::SeqType type;
    const char *model_name;
    StateFreqType freq_type;
    const char *rate_name;
};

TEST_F(ModelFactoryTest, ModelStringsBuildTheirSubstitutionAndRateModels) {
    // The rows pin how names are completed. HKY and GTR without a frequency suffix become
    // empirical and gain "+F", while LG keeps its own frequencies and gains nothing. Of two
    // frequency suffixes the first counts: LG+FO+FQ gives +FO, and LG+FQ+F gives +FQ. Numbers are
    // printed in short form, so 0.30 comes back as 0.3. A +G, +K or continuous-looking suffix
    // without a count has four categories.
    const BuildCase cases[] = {
        {"JC", PML::SEQ_DNA, "JC", FREQ_EQUAL, ""},
        {"HKY{6}+F{0.32,0.30,0.11,0.27}+G4{0.3}", PML::SEQ_DNA, "HKY{6}+F{0.32,0.3,0.11,0.27}", FREQ_USER_DEFINED,
         "+G4"},
        {"GTR+F+I+G4", PML::SEQ_DNA, "GTR+F", FREQ_EMPIRICAL, "+I+G4"},
        {"GTR{1,2,3,4,5}+G4", PML::SEQ_DNA, "GTR{1,2,3,4,5}+F", FREQ_EMPIRICAL, "+G4"},
        {"HKY+FO+I", PML::SEQ_DNA, "HKY+FO", FREQ_ESTIMATE, "+I"},
        {"HKY+FQ+I{0}", PML::SEQ_DNA, "HKY+FQ", FREQ_EQUAL, "+I"},
        {"HKY+G8", PML::SEQ_DNA, "HKY+F", FREQ_EMPIRICAL, "+G8"},
        {"HKY+G{0.5}+I{0.2}", PML::SEQ_DNA, "HKY+F", FREQ_EMPIRICAL, "+I+G4"},
        {"LG+G4{1.0}", PML::SEQ_PROTEIN, "LG", FREQ_USER_DEFINED, "+G4"},
        {"LG+FO+FQ", PML::SEQ_PROTEIN, "LG+FO", FREQ_ESTIMATE, ""},
        {"LG+FQ+F", PML::SEQ_PROTEIN, "LG+FQ", FREQ_EQUAL, ""},
        {"WAG+F+I+G4", PML::SEQ_PROTEIN, "WAG+F", FREQ_EMPIRICAL, "+I+G4"},
        {"GTR2+G4", PML::SEQ_BINARY, "GTR2+FO", FREQ_ESTIMATE, "+G4"},
        {"MK+I", PML::SEQ_MORPH, "MK+FQ", FREQ_EQUAL, "+I"},
        {"UNREST+G", PML::SEQ_DNA, "UNREST+FO", FREQ_ESTIMATE, "+G4"},
        {"HKY+E+G", PML::SEQ_DNA, "HKY+F+E", FREQ_EMPIRICAL, "+G4"},
        {"HKY+R3", PML::SEQ_DNA, "HKY+F", FREQ_EMPIRICAL, "+R3"},
        {"HKY+I+R2", PML::SEQ_DNA, "HKY+F", FREQ_EMPIRICAL, "+I+R2"},
        {"HKY+G4+R4", PML::SEQ_DNA, "HKY+F", FREQ_EMPIRICAL, "+R4"},
        {"HKY+H3", PML::SEQ_DNA, "HKY+F", FREQ_EMPIRICAL, "+H3"},
        {"HKY+R4+H2", PML::SEQ_DNA, "HKY+F", FREQ_EMPIRICAL, "+H2"},
        {"HKY+I+H2", PML::SEQ_DNA, "HKY+F", FREQ_EMPIRICAL, "+I+H2"},
        {"HKY+K", PML::SEQ_DNA, "HKY+F", FREQ_EMPIRICAL, "+K4"},
        {"HKY+K6", PML::SEQ_DNA, "HKY+F", FREQ_EMPIRICAL, "+K6"},
    };
    for (const BuildCase &c : cases) {
        SCOPED_TRACE(c.model_string);
        // Some rows, such as HKY+G4+R4, print a warning. It is swallowed here and checked in the
        // test of rate conflicts. GoogleTest allows one stdout capture at a time, so it has to be
        // fetched again before the loop comes round.
        testing::internal::CaptureStdout();
        Built b = build(c.model_string, c.type);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(b.model->getName(), c.model_name);
        EXPECT_EQ(b.model->getFreqType(), c.freq_type);
        EXPECT_EQ(b.rate->name, c.rate_name);
        EXPECT_EQ(b.factory->asc_type, ASC_NONE);
        EXPECT_FALSE(b.factory->fused_mixture);
        EXPECT_FALSE(b.factory->continuous_gamma);
        EXPECT_EQ(b.rate->phylo_tree, holder->tree.get());
    }
}

TEST_F(ModelFactoryTest, BracedValuesReachTheModels) {
    Built b = build("HKY{6}+F{0.32,0.30,0.11,0.27}+G4{0.3}");
    std::vector<double> f = frequencies(b.model.get());
    const double expected[] = {0.32, 0.30, 0.11, 0.27};
    // The four values add up to 1, so a rescaling to sum 1 could change them by rounding alone;
    // the tolerance leaves room for that.
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(f[i], expected[i], 1e-12);
    EXPECT_DOUBLE_EQ(b.rate->getGammaShape(), 0.3);
    // A value in braces is fixed as well as set, so an optimisation starting from this model
    // leaves the shape at 0.3.
    EXPECT_TRUE(b.rate->isFixGammaShape());

    Built invar = build("HKY+G{0.5}+I{0.2}");
    EXPECT_DOUBLE_EQ(invar.rate->getPInvar(), 0.2);
    EXPECT_DOUBLE_EQ(invar.rate->getGammaShape(), 0.5);
    EXPECT_EQ(invar.rate->getNRate(), 4);

    // +FO{...} means the same as +F{...}.
    Built user = build("LG+FO{0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0,0,0,0,0,0,0,0,0,0}", PML::SEQ_PROTEIN);
    // The braces decide: +FO alone gives FREQ_ESTIMATE, but with values it becomes user-defined.
    // Ten entries of 0.1 and ten of 0 add up to 1, and the zeros are accepted.
    EXPECT_EQ(user.model->getFreqType(), FREQ_USER_DEFINED);
    EXPECT_NEAR(frequencies(user.model.get())[0], 0.1, 1e-12);

    // -a and -i give the values when the string has none; --nrate the number of categories.
    Params &params = Params::getInstance();
    // These have to be set before the build, because the constructor reads them. The bare +G then
    // takes six categories instead of four, so the name ends in G6.
    params.gamma_shape = 0.7;
    params.p_invar_sites = 0.25;
    params.num_rate_cats = 6;
    Built defaults = build("HKY+I+G");
    EXPECT_EQ(defaults.rate->name, "+I+G6");
    EXPECT_DOUBLE_EQ(defaults.rate->getGammaShape(), 0.7);
    EXPECT_DOUBLE_EQ(defaults.rate->getPInvar(), 0.25);

    // The sequencing-error suffix moves to the substitution model.
    Built error = build("HKY+G+E");
    EXPECT_TRUE(error.model->containDNAerror());
}

TEST_F(ModelFactoryTest, EmptyStringGivesTheDefaultModelWithItsWarning) {
    const struct {
        PML::SeqType type;
        const char *name;
        const char *full_name;
    } cases[] = {{PML::SEQ_DNA, "HKY", "HKY+F"},
                 {PML::SEQ_PROTEIN, "LG", "LG"},
                 {PML::SEQ_BINARY, "GTR2", "GTR2+FO"},
                 {PML::SEQ_MORPH, "MK", "MK+FQ"}};
    for (const auto &c : cases) {
        std::string name;
        testing::internal::CaptureStdout();
        // A new alignment is made for each type, and buildOn is called directly so that the
        // default name written into the empty string can be read back.
        Built b = buildOn(name, data(c.type));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(b.model->getName(), c.full_name);
        EXPECT_EQ(out, std::string("WARNING: Default model ") + c.name +
                           " may be under-fitting. Use option '-m TEST' to determine the best-fit model.\n");
    }
    // A joint model name silences the warning (and then names the model).
    Params::getInstance().model_joint = "JC";
    std::string name;
    testing::internal::CaptureStdout();
    Built joint = buildOn(name, data(PML::SEQ_DNA));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(joint.model->getName(), "JC");
    // The two names part here: the model that is built follows model_joint, while the caller's
    // string still receives the default for the data type.
    EXPECT_EQ(name, "HKY");
}

TEST_F(ModelFactoryTest, AliasesExpandAndAreReported) {
    // A compound definition replaces its piece; the separators stay.
    decltype(block) own(new ModelsBlock);
    (*own)["MYRATE"].name = "MYRATE";
    (*own)["MYRATE"].definition = "G4+I";
    (*own)["PLAINDEF"].name = "PLAINDEF";
    (*own)["PLAINDEF"].definition = "1 2 3";
    (*own)["PLAINDEF"].flag = NxsModel::PLAIN;
    // The fixture's definitions wait in own while the small block is in use, and are swapped back
    // before LG and C20 are built, which need them. Because own is declared before the Built
    // called aliased, the small block also outlives the factory that was given it.
    block.swap(own);
    std::string user = "HKY+MYRATE";
    testing::internal::CaptureStdout();
    Built aliased = buildOn(user, data(PML::SEQ_DNA));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Model HKY+MYRATE is alias for HKY+G4+I\n");
    EXPECT_EQ(aliased.rate->name, "+I+G4");
    // Aliases are expanded on a copy. Unlike the rewriting of +GC, the caller's string keeps the
    // name the user typed.
    EXPECT_EQ(user, "HKY+MYRATE");
    block.swap(own);

    // LG's text is a matrix: no alias, no line. C20 is a profile mixture.
    testing::internal::CaptureStdout();
    Built lg = build("LG+G4", PML::SEQ_PROTEIN);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    Built c20 = build("C20+I", PML::SEQ_PROTEIN);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Model C20+I is alias for POISSON+G+FMIX{C20pi1:1:"),
              std::string::npos);
    EXPECT_EQ(c20.model->getName(), "C20");
    EXPECT_EQ(c20.model->getNMixtures(), 20);
    EXPECT_EQ(c20.rate->name, "+I+G4");
}

TEST_F(ModelFactoryTest, ContinuousGammaIsForTheSimulatorAndRewritesTheCallersString) {
    // EXPECT_EXIT runs its statement in a child process, so the exit with code 2 ends that child
    // alone. Whatever the statement changes, holder included, stays as it was in the test itself.
    EXPECT_EXIT(build("HKY+GC"), ::testing::ExitedWithCode(2),
                literal("Sorry! Currently, continuous Gamma model is only supported to simulate alignments with "
                        "Kelvar."));
    Params::getInstance().kelvar = true;
    std::string name = "HKY+GC+I";
    Built b = buildOn(name, data(PML::SEQ_DNA));
    // The C goes and the suffix after it stays, so "+GC+I" turns into "+G+I". That the gamma is
    // continuous is from then on known from the factory's flag alone, as the rate name reads like
    // an ordinary four-category one.
    EXPECT_EQ(name, "HKY+G+I");
    EXPECT_TRUE(b.factory->continuous_gamma);
    EXPECT_EQ(b.rate->name, "+I+G4");
    // Only the suffix itself is rewritten.
    std::string gc_model = "GTR{1,2,1,1,2}+GC";
    buildOn(gc_model, data(PML::SEQ_DNA));
    EXPECT_EQ(gc_model, "GTR{1,2,1,1,2}+G");

    // Both +G and +GC: the earlier one is taken.
    std::string both = "HKY+G4+GC";
    testing::internal::CaptureStdout();
    Built later = buildOn(both, data(PML::SEQ_DNA));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NOTE: both +G and +GC were specified, continue with +G\n"),
              std::string::npos);
    // Since +G comes first in this string, the flag stays off and the model has the four discrete
    // categories of +G4.
    EXPECT_FALSE(later.factory->continuous_gamma);
    EXPECT_EQ(later.rate->name, "+G4");
}

TEST_F(ModelFactoryTest, AscertainmentCorrectionListsUnobservablePatterns) {
    // Every site variable and informative.
    Built asc = build("JC+ASC");
    EXPECT_EQ(asc.factory->asc_type, ASC_VARIANT);
    // One constant pattern for each of the four DNA states: a column holding the same state in all
    // sequences is what +ASC assumes could not have been observed.
    EXPECT_EQ(asc.factory->unobservable_patterns.size(), 4u);
    EXPECT_EQ(asc.rate->name, "");
    Built mis = build("JC+ASC_MIS+G");
    EXPECT_EQ(mis.factory->asc_type, ASC_VARIANT_MISSING);
    EXPECT_EQ(mis.rate->name, "+G4");
    // Here +ASC_INF follows the rate suffix, while +ASC_MIS above precedes it. Either order works,
    // and neither leaves a trace in the rate name.
    Built inf = build("JC+G+ASC_INF");
    EXPECT_EQ(inf.factory->asc_type, ASC_INFORMATIVE);
    EXPECT_EQ(inf.rate->name, "+G4");
    // A state the model gives no frequency has no constant pattern.
    Built user = build("HKY+F{0.5,0.5,0,0}+ASC");
    // With frequencies 0.5, 0.5, 0, 0 just states 0 and 1 can fill a constant column, so two
    // patterns remain instead of four. The assertion is fatal because the checks after it index
    // both entries.
    ASSERT_EQ(user.factory->unobservable_patterns.size(), 2u) << frequencies(user.model.get())[2];
    EXPECT_LT(user.factory->unobservable_patterns[0][0], 2);
    EXPECT_LT(user.factory->unobservable_patterns[1][0], 2);

    verbose_mode = VB_MED;
    testing::internal::CaptureStdout();
    Built holder_asc = build("JC+ASC_MIS");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Holder's ascertainment bias correction: " +
                       std::to_string(holder_asc.factory->unobservable_patterns.size()) +
                       " unobservable constant patterns\n"),
              std::string::npos)
        << out;
}

TEST_F(ModelFactoryTest, AscertainmentOnFailingDataWritesTheSitesThatQualify) {
    // Site 1 constant, site 2 singleton (variable, uninformative), site 3 informative.
    std::unique_ptr<TestData> d(new TestData(PML::SEQ_DNA, 4, {{2, 2, 2, 2}, {0, 0, 0, 1}, {0, 0, 1, 1}}));
    // From these three sites the expected numbers follow. One is constant, hence "1 invariant
    // sites" and a variable-sites file with header "4 2", four sequences by two sites. One is
    // informative, hence "2 parsimony-uninformative sites" and a header of "4 1".
    d->aln->countConstSite();
    std::string prefix = ::testing::TempDir() + "ascfail";
    // The parameter is a bare pointer into the buffer of prefix, so prefix must stay alive and
    // unchanged while it is set. It is cleared at the end of the test because the Params object
    // outlives the string.
    Params::getInstance().out_prefix = const_cast<char *>(prefix.c_str());
    // Files left by an earlier run are removed first; otherwise the header checks could pass on
    // old output.
    std::remove((prefix + ".varsites.phy").c_str());
    std::remove((prefix + ".infsites.phy").c_str());
    std::string asc = "JC+ASC";
    // The pattern requires the notice about the written file to come before the error. The child
    // writes the file to disk before it exits, so the test can open it afterwards.
    EXPECT_EXIT(buildOn(asc, *d), ::testing::ExitedWithCode(2),
                literal("For your convenience alignment with variable sites printed to " + prefix +
                        ".varsites.phy") +
                    ".*" + literal("Invalid use of +ASC because of 1 invariant sites in the alignment"));
    std::ifstream var(prefix + ".varsites.phy");
    std::string header;
    std::getline(var, header);
    EXPECT_EQ(header, "4 2");
    std::string mis = "JC+ASC_MIS";
    EXPECT_EXIT(buildOn(mis, *d), ::testing::ExitedWithCode(2),
                literal("Invalid use of +ASC_MIS because of 1 invariant sites in the alignment"));
    std::string inf = "JC+ASC_INF";
    EXPECT_EXIT(buildOn(inf, *d), ::testing::ExitedWithCode(2),
                literal("For your convenience alignment with parsimony-informative sites printed to " + prefix +
                        ".infsites.phy") +
                    ".*" +
                    literal("Invalid use of +ASC_INF because of 2 parsimony-uninformative sites in the alignment"));
    std::ifstream informative(prefix + ".infsites.phy");
    std::getline(informative, header);
    EXPECT_EQ(header, "4 1");

    // With a partition file no side file is written, and the run still stops.
    std::remove((prefix + ".varsites.phy").c_str());
    Params::getInstance().partition_file = const_cast<char *>("parts.nex");
    EXPECT_EXIT(buildOn(asc, *d), ::testing::ExitedWithCode(2),
                literal("Invalid use of +ASC because of 1 invariant sites in the alignment"));
    // This proves something only because the file written by the first +ASC run was removed just
    // above.
    EXPECT_FALSE(std::ifstream(prefix + ".varsites.phy").good());
    Params::getInstance().out_prefix = nullptr;
    Params::getInstance().partition_file = nullptr;
}

TEST_F(ModelFactoryTest, InformativeCorrectionIsCheckedBeforeItsListIsBuilt) {
    // Seven protein sequences: the list of uninformative columns would hold about 6e8 of them.
    std::string prefix = ::testing::TempDir() + "ascprotein";
    Params::getInstance().out_prefix = const_cast<char *>(prefix.c_str());
    // The first site has three states that occur twice, so it is informative. In the second all
    // seven states differ, and in the third only state 5 is repeated, so both are uninformative,
    // which gives the 2 in the message. Had the list been built first, the run would have been
    // lost in it before reaching this error.
    TestData few(PML::SEQ_PROTEIN, 20, {{0, 0, 1, 1, 2, 2, 3}, {0, 1, 2, 3, 4, 5, 6}, {5, 5, 5, 5, 5, 5, 9}});
    few.aln->countConstSite();
    std::string inf = "LG+ASC_INF";
    EXPECT_EXIT(buildOn(inf, few), ::testing::ExitedWithCode(2),
                literal("Invalid use of +ASC_INF because of 2 parsimony-uninformative sites in the alignment"));
    std::remove((prefix + ".infsites.phy").c_str());
    // every site informative, on twelve sequences: no computer holds the list
    TestData many(PML::SEQ_PROTEIN, 20, {{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}});
    many.aln->countConstSite();
    EXPECT_EXIT(buildOn(inf, many), ::testing::ExitedWithCode(2),
                literal("+ASC_INF needs ") + ".*" +
                    literal(" unobservable uninformative patterns for 12 sequences of 20 states"));
    Params::getInstance().out_prefix = nullptr;
}

TEST_F(ModelFactoryTest, RateModelConflictsWarnAndKeepTheStrongerModel) {
    // The order of strength is heterotachy over FreeRate over Gamma. Conflicts are settled one
    // pair at a time: in HKY+G+R3+H2 the +R3 first replaces +G and then loses to +H2, so two
    // warnings appear in that order.
    const struct {
        const char *model_string;
        const char *rate_name;
        const char *output;
    } cases[] = {
        {"HKY+G4+R4", "+R4", "WARNING: Both Gamma and FreeRate models were specified, continue with FreeRate model\n"},
        {"HKY+R4+H2", "+H2",
         "WARNING: Both FreeRate and heterotachy models were specified, continue with heterotachy model\n"},
        {"HKY+G+R3+H2", "+H2",
         "WARNING: Both Gamma and FreeRate models were specified, continue with FreeRate model\n"
         "WARNING: Both FreeRate and heterotachy models were specified, continue with heterotachy model\n"},
        {"HKY+G+H2", "+H2",
         "WARNING: Both Gamma and heterotachy models were specified, continue with heterotachy model\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model_string);
        testing::internal::CaptureStdout();
        Built b = build(c.model_string);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(b.rate->name, c.rate_name);
        // The expected count is read from the last character of the rate name, '4' - '0' = 4 for
        // "+R4". A new row therefore needs a name that ends in a single-digit count.
        EXPECT_EQ(b.rate->getNRate(), c.rate_name[strlen(c.rate_name) - 1] - '0');
    }
    // The +K count must end the string.
    EXPECT_EXIT(build("HKY+K4x"), ::testing::ExitedWithCode(2), "Expecting integer");
}

TEST_F(ModelFactoryTest, FirstRateSuffixOfAKindCounts) {
    const struct {
        const char *model_string;
        const char *rate_name;
    } cases[] = {{"HKY+I+G4+I", "+I+G4"}, {"HKY+G4+G8", "+G4"}, {"HKY+G6{0.4}+I{0.1}", "+I+G6"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model_string);
        EXPECT_EQ(build(c.model_string).rate->name, c.rate_name);
    }
}

TEST_F(ModelFactoryTest, SiteFrequencyVectorsGiveOneMemberPerVector) {
    std::unique_ptr<TestData> d(new TestData(PML::SEQ_DNA, 4, {{0, 0, 1, 1}, {1, 1, 0, 0}, {0, 1, 2, 3}}));
    const double rows[2][4] = {{0.1, 0.2, 0.3, 0.4}, {0.4, 0.3, 0.2, 0.1}};
    for (const auto &row : rows)
        d->aln->site_state_freq.push_back(new double[4]{row[0], row[1], row[2], row[3]});
    // One entry per site, giving the row of site_state_freq it uses: the first and third sites
    // take row 1, the second takes row 0.
    d->aln->site_freq_index = {1, 0, 1};
    std::string name = "GTR{2,3,1,1,3}";
    Built b = buildOn(name, *d);
    ASSERT_TRUE(b.model->isSiteSpecificModel());
    ModelSet *set = dynamic_cast<ModelSet *>(b.model.get());
    ASSERT_TRUE(set);
    ASSERT_EQ(set->size(), 2u);
    // The map is held per pattern, not per site. It equals site_freq_index here because the three
    // columns differ, so every site is a pattern of its own.
    EXPECT_EQ(set->pattern_model_map, std::vector<int>({1, 0, 1}));
    for (int m = 0; m < 2; m++) {
        std::vector<double> f = frequencies((*set)[m]);
        std::vector<double> rates(6);
        (*set)[m]->getRateMatrix(rates.data());
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(f[i], rows[m][i], 1e-12) << m;
        // The string gives five rates and the sixth is the reference rate, fixed at 1. Both
        // members share these rates and differ in their frequencies alone.
        EXPECT_EQ(rates, std::vector<double>({2, 3, 1, 1, 3, 1})) << m;
    }
    std::string jc = "JC";
    EXPECT_EXIT(buildOn(jc, *d), ::testing::ExitedWithCode(2), "JC is not suitable for site-specific model");
}

// ---- messages of malformed strings ------------------------------------------------------------

struct FatalCase {
    const char *model_string;
    PML::SeqType type;
    std::string message;
};

TEST_F(ModelFactoryTest, MalformedStringsEndWithTheirMessage) {
    const FatalCase cases[] = {
        {"MIX{JC,HKY", PML::SEQ_DNA, "Model name has wrong bracket notation '{...}'"},
        {"HKY+N9", PML::SEQ_DNA, "Virtual population size can only be set with PoMo."},
        {"HKY+WB", PML::SEQ_DNA, "Weighted binomial sampling can only be used with PoMo."},
        {"HKY+WH", PML::SEQ_DNA, "Weighted hypergeometric sampling can only be used with PoMo."},
        {"HKY+S", PML::SEQ_DNA, "Binomial sampling can only be used with PoMo."},
        {"HKY+P+ASC", PML::SEQ_DNA, "PoMo does not yet support ascertainment bias correction (+ASC)."},
        {"HKY+P+R4", PML::SEQ_DNA, "PoMo does not yet support free rate models (+R)."},
        {"HKY+P+H2", PML::SEQ_DNA, "PoMo does not yet support heterotachy models (+H)."},
        {"HKY+I{1}", PML::SEQ_DNA, "p_invar must be in [0,1)"},
        {"HKY+I{-0.1}", PML::SEQ_DNA, "p_invar must be in [0,1)"},
        {"HKY+I{0.1", PML::SEQ_DNA, "Close bracket not found in +I{0.1"},
        {"HKY+Ix", PML::SEQ_DNA, "Wrong model name +Ix"},
        {"HKY+G0", PML::SEQ_DNA, "Wrong number of rate categories"},
        {"HKY+G*G", PML::SEQ_DNA, "Wrong model name +G*G"},
        {"HKY+G4x", PML::SEQ_DNA, "Wrong model name +G4x"},
        {"HKY+H", PML::SEQ_DNA, "Please specify number of heterotachy classes (e.g., +H2)"},
        {"HKY+Z", PML::SEQ_DNA, "Invalid rate heterogeneity type +Z"},
        {"HKY+FMIX", PML::SEQ_DNA, "Mixture-frequency must start with +FMIX{"},
        {"HKY+FMIX{a", PML::SEQ_DNA, "Close bracket not found in +FMIX{a"},
        {"HKY+FMIX{a}b", PML::SEQ_DNA, "Wrong close bracket position +FMIX{a}b"},
        {"HKY+FMIX{a}+FQ", PML::SEQ_DNA, "Mixture frequency with equal frequency is not allowed"},
        {"HKY+FMIX{a}+FU", PML::SEQ_DNA, "Mixture frequency with user-defined frequency is not allowed"},
        {"HKY+FMIX{a}+F3X4", PML::SEQ_DNA, "Mixture frequency with +F3X4 is not allowed"},
        {"HKY+F1X4x", PML::SEQ_DNA,
         "To use F1X4, please specify 4 frequencies by +F1X4{<freq_0>,...,<freq_3>} or let Kelvar randomly "
         "generate the frequencies by +F1X4."},
        {"HKY+F3X4{0.1", PML::SEQ_DNA,
         "To use F3X4, please specify 12 frequencies by +F3X4{<freq_0>,...,<freq_11>} or let Kelvar randomly "
         "generate the frequencies by +F3X4."},
        {"MIXX", PML::SEQ_DNA, "Mixture model name must start with 'MIX{'"},
        // text after a closing brace, where it would be dropped unread
        {"GTR{1,2,3,4,5}X", PML::SEQ_DNA, "Close bracket not found at the end of GTR{1,2,3,4,5}X"},
        {"HKY{2.0}junk", PML::SEQ_DNA, "Close bracket not found at the end of HKY{2.0}junk"},
        {"HKY{2.0}junk+G4", PML::SEQ_DNA, "Close bracket not found at the end of HKY{2.0}junk"},
        {"MIX{HKY,JC}{0.5,0.5}", PML::SEQ_DNA, "Close bracket not found at the end of MIX{HKY,JC}{0.5,0.5}"},
        {"MIX{HKY{2.0}junk,JC}", PML::SEQ_DNA, "Close bracket not found at the end of HKY{2.0}junk"},
        {"HKY+G{0.5}junk", PML::SEQ_DNA, "Close bracket not found at the end of +G{0.5}junk"},
        {"HKY+G4{0.5}x+I", PML::SEQ_DNA, "Close bracket not found at the end of +G4{0.5}x"},
        {"HKY+I{0.1}x", PML::SEQ_DNA, "Close bracket not found at the end of +I{0.1}x"},
        {"HKY+R2{0.5,0.5,1,2}y", PML::SEQ_DNA, "Close bracket not found at the end of +R2{0.5,0.5,1,2}y"},
        {"HKY+H2{0.5,0.5}w+I", PML::SEQ_DNA, "Close bracket not found at the end of +H2{0.5,0.5}w"},
        {"HKY+F{0.1,0.2,0.3,0.4}z", PML::SEQ_DNA, "Wrong close bracket position +F{0.1,0.2,0.3,0.4}z"},
        {"LG+E", PML::SEQ_PROTEIN, "Sequencing error model +E is only supported for DNA"},
        {"JC", PML::SEQ_MULTISTATE, "Unsupported model type"},
        {"JC", PML::SEQ_POMO, "Provided alignment is exclusively used by PoMo but model string does not contain, "
                              "e.g., \"+P\"."},
        {"FLAVI+G", PML::SEQ_PROTEIN, "The numbers of the built-in protein model FLAVI are not included in this build"},
        {"nq.pfam", PML::SEQ_PROTEIN,
         "The numbers of the built-in protein model NQ.PFAM are not included in this build"},
        {"EAL", PML::SEQ_PROTEIN, "The numbers of the built-in protein model EAL are not included in this build"},
    };
    for (const FatalCase &c : cases) {
        SCOPED_TRACE(c.model_string);
        // The message is searched for within the child's error output, so other text may surround
        // it. The alignment is built in the child as well, which leaves holder in the test
        // unchanged from row to row.
        EXPECT_EXIT(build(c.model_string, c.type), ::testing::ExitedWithCode(2), literal(c.message));
    }
}

// Braced texts followed by the suffixes that may follow them: none of them is text after a
// closing brace.
TEST_F(ModelFactoryTest, BracedTextsBeforeSuffixesStillBuild) {
    // What may follow a closing brace is a new suffix, begun by '+' or '*', the end of the string
    // or, inside a mixture, the ',' or ':' that belongs to its list.
    const std::pair<const char *, PML::SeqType> names[] = {
        {"GTR{1,2,3,4,5}+F+G4", PML::SEQ_DNA},      {"HKY{2.0}+FO", PML::SEQ_DNA},
        {"HKY{2.0}+FQ+I{0.1}+G4{0.5}", PML::SEQ_DNA}, {"MIX{HKY{2},JC}+G4", PML::SEQ_DNA},
        {"MIX{HKY:1:0.5,JC:1:0.5}", PML::SEQ_DNA},   {"MIX{HKY,JC}*G2", PML::SEQ_DNA},
        {"HKY+G4{0.5}+I{0.1}", PML::SEQ_DNA},        {"HKY+I{0.1}*G4", PML::SEQ_DNA},
        {"HKY+R2{0.5,0.5,1,2}+I", PML::SEQ_DNA},     {"HKY+H2{0.5,0.5}+I", PML::SEQ_DNA},
        {"HKY+F{0.1,0.2,0.3,0.4}+G4", PML::SEQ_DNA}, {"JC+FMIX{empirical}+G4", PML::SEQ_DNA},
        {"12.12+G4", PML::SEQ_DNA},                  {"RY6.6+I", PML::SEQ_DNA},
        {"HKY+ASC+G4{0.5}", PML::SEQ_DNA},           {"LG+C10+G4", PML::SEQ_PROTEIN},
    };
    for (const auto &name : names) {
        SCOPED_TRACE(name.first);
        testing::internal::CaptureStdout();
        Built b = build(name.first, name.second);
        testing::internal::GetCapturedStdout();
        // Getting this far is most of the check: a message about a malformed string would have
        // ended the whole test program, since this build does not run in a child process.
        EXPECT_TRUE(b.model && b.rate);
    }
}

// ---- createModel and the suffix finders -----------------------------------------------------

TEST_F(ModelFactoryTest, CreateModelReadsBracesErrorSuffixesAndDefinitions) {
    TestData &d = data(PML::SEQ_DNA);
    // createModel hands over a new object that the caller must delete. The frequency type passed
    // in applies when the string names none, so FREQ_EQUAL shows up as "+FQ" in the name.
    std::unique_ptr<ModelSubst> gtr(createModel("GTR{1,2,3,4,5}", block.get(), FREQ_EQUAL, "", d.tree.get()));
    EXPECT_EQ(gtr->getName(), "GTR{1,2,3,4,5}+FQ");
    std::vector<double> rates(6);
    gtr->getRateMatrix(rates.data());
    EXPECT_EQ(rates, std::vector<double>({1, 2, 3, 4, 5, 1}));

    std::unique_ptr<ModelSubst> hky(
        createModel("HKY+F{0.1,0.2,0.3,0.4}", block.get(), FREQ_EMPIRICAL, "", d.tree.get()));
    EXPECT_EQ(hky->getName(), "HKY+F{0.1,0.2,0.3,0.4}");
    // The suffix in the string wins over the FREQ_EMPIRICAL argument; the +FQ case below shows the
    // same.
    EXPECT_EQ(hky->getFreqType(), FREQ_USER_DEFINED);
    EXPECT_NEAR(frequencies(hky.get())[3], 0.4, 1e-12);

    std::unique_ptr<ModelSubst> equal(createModel("HKY+FQ{2}", block.get(), FREQ_EMPIRICAL, "", d.tree.get()));
    EXPECT_EQ(equal->getFreqType(), FREQ_EQUAL);

    // The last "+E" piece is the error text; both are removed from the name.
    std::unique_ptr<ModelSubst> error(createModel("HKY+E{0.01}+E", block.get(), FREQ_EMPIRICAL, "", d.tree.get()));
    EXPECT_EQ(error->getName().substr(0, 3), "HKY");
    ASSERT_TRUE(dynamic_cast<ModelDNAError *>(error.get()));

    std::unique_ptr<ModelSubst> unrest(createModel("UNREST", block.get(), FREQ_EMPIRICAL, "", d.tree.get()));
    // UNREST does not take the empirical frequencies it is asked for: its name carries +FO, as it
    // does when the factory builds it.
    EXPECT_EQ(unrest->getName(), "UNREST+FO");

    EXPECT_EXIT(createModel("GTR{1,2,3,4,5}X", block.get(), FREQ_EMPIRICAL, "", d.tree.get()),
                ::testing::ExitedWithCode(2), literal("Close bracket not found at the end of GTR{1,2,3,4,5}X"));
    EXPECT_EXIT(createModel("HKY+P{0.01", block.get(), FREQ_EMPIRICAL, "", d.tree.get()),
                ::testing::ExitedWithCode(2),
                literal("No closing bracket in PoMo parameters."));
    // The call to data() is evaluated in the child process. In the test itself the DNA alignment
    // stays in place, along with the tree that the models above were built on.
    EXPECT_EXIT(createModel("HKY+E", block.get(), FREQ_EMPIRICAL, "", data(PML::SEQ_PROTEIN).tree.get()),
                ::testing::ExitedWithCode(2), literal("Sequencing error model +E is only supported for DNA"));
}

TEST(ModelStringSuffixes, FindersSkipSuffixesFollowedByALetter) {
    const std::string::size_type none = std::string::npos;
    // A suffix counts when the character after its letter is not a letter itself; a digit, a
    // brace, another separator or the end of the text will do. In "HKY+PX+P{0.1}" the +P at 3 is
    // followed by X, so the search goes on to 6. In "GTR+HKY*H" the +H at 3 belongs to a model
    // name and the *H at 7 is found.
    const struct {
        const char *text;
        std::string::size_type pomo, free_rate, heterotachy;
    } cases[] = {
        {"HKY+P", 3, none, none},
        {"HKY+PX+P{0.1}", 6, none, none},
        {"HKY*P+R4", 3, 5, none},
        {"GTR+R4+H2", none, 3, 6},
        {"GTR+RY+R", none, 6, none},
        {"GTR+HKY*H", none, none, 7},
        {"", none, none, none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(posPOMO(c.text), c.pomo);
        EXPECT_EQ(posRateFree(c.text), c.free_rate);
        EXPECT_EQ(posRateHeterotachy(c.text), c.heterotachy);
    }
    // Lower-case letters count too: the +G at 0 is followed by 'a' and skipped.
    EXPECT_EQ(findSubStr("+Ga+G", "+G", "*G"), 3u);
    // Nested braces are counted. The '}' at 7 closes the inner brace opened at 5, and the one at
    // 10 matches position 3. Without that last brace the depth never returns to zero and npos is
    // the result.
    EXPECT_EQ(findCloseBracket("MIX{A{1},B}+G", 3), 10u);
    EXPECT_EQ(findCloseBracket("MIX{A{1},B", 3), none);
    EXPECT_EQ(findCloseBracket("{}", 0), 1u);
}

// ---- the files a model string names --------------------------------------------------------

// The files that a model string names, by filesNamedIn, are the files the factory opens when it
// builds the model, as the registry of inputs records them; a file named like a model is no
// input. On data of a type not known yet, a name of some type's model names no file.
class ModelFilesNamedTest : public ModelFactoryTest {
protected:
    void SetUp() override {
        ModelFactoryTest::SetUp();
        dir = make_temporary_folder("morvane_model_files.");
        ASSERT_FALSE(dir.empty());
        // The old folder has to be saved before the change. The model strings name their files
        // without a path, so the test folder must be the current one when they are built.
        saved = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        const std::string dna = "1 2 1 1 2 1\n0.1 0.2 0.3 0.4\n";
        // the lower triangle of a protein matrix, then its frequencies
        std::string protein;
        // A symmetric matrix of 20 states has 20 * 19 / 2 = 190 entries below its diagonal. The
        // values just cycle through 1 to 7, and the twenty frequencies of 0.05 add up to 1.
        for (int i = 0; i < 190; i++)
            protein += (i % 7 + 1 == 1 ? "1 " : std::to_string(i % 7 + 1) + " ");
        for (int i = 0; i < 20; i++)
            protein += "0.05 ";
        // HKY, LG, 010010 and JC2 share their names with models. They exist so that a factory
        // which opened the file instead of using the built-in model would be caught by the
        // registry.
        for (const char *name : {"m.dat", "n.dat", "HKY", "LG", "010010", "JC2"})
            write_raw(name, dna);
        write_raw("p.aa", protein + "\n");
        for (const char *name : {"b.bin", "GTR2"})
            write_raw(name, "1\n0.4 0.6\n");
        // The mixture reaches n.dat through its definition alone, so finding that file requires
        // the alias to be expanded first.
        write_raw("defs.nex", "#nexus\nbegin models;\nmodel MYMIX = MIX{HKY,n.dat};\nend;\n");
        block.reset(readModelDefinitions("defs.nex", true));
    }
    // The registry and the current folder belong to the whole process, so both are put back for
    // the tests that follow. The folder is left before it is deleted, as some systems refuse to
    // remove the current one.
    void TearDown() override {
        forget_recorded_files();
        std::filesystem::current_path(saved);
        std::filesystem::remove_all(dir);
        ModelFactoryTest::TearDown();
    }
    // The files of the folder that building the model recorded as inputs.
    std::set<std::string> opened(const std::string &model, PML::SeqType type) {
        // Clearing the registry first makes the result depend on this one build. The names looked
        // up below are a fixed list, so a model file added in SetUp has to be added there too, or
        // its opening goes unnoticed.
        forget_recorded_files();
        { Built built = build(model, type); }
        std::set<std::string> files;
        for (const char *name : {"m.dat", "n.dat", "HKY", "LG", "010010", "JC2", "p.aa", "b.bin", "GTR2"})
            if (!recorded_input_at(name).empty())
                files.insert(name);
        return files;
    }
    std::string dir;
    std::filesystem::path saved;
};

TEST_F(ModelFilesNamedTest, NamedFilesAreTheFilesTheFactoryOpens) {
    using Files = std::set<std::string>;
    const struct {
        const char *model;
        PML::SeqType type;
        Files files;
        // named alike before the data type is known
        bool any_type;
    } cases[] = {
        {"m.dat+G4", PML::SEQ_DNA, {"m.dat"}, true},
        {"m.dat{2,3,2,2,3,1}+I", PML::SEQ_DNA, {"m.dat"}, true},
        {"MIX{HKY,m.dat:1:0.5,n.dat+FQ}+G4", PML::SEQ_DNA, {"m.dat", "n.dat"}, true},
        {"MYMIX+I", PML::SEQ_DNA, {"n.dat"}, true},
        {"HKY+F{0.1,0.2,0.3,0.4}+G4", PML::SEQ_DNA, {}, true},
        {"010010+I", PML::SEQ_DNA, {}, true},
        {"MIX{JC,010010,HKY}", PML::SEQ_DNA, {}, true},
        // a binary model's name on DNA data reads the file of that name when there is one
        {"JC2+G4", PML::SEQ_DNA, {"JC2"}, false},
        {"p.aa+G4", PML::SEQ_PROTEIN, {"p.aa"}, true},
        {"MIX{LG,p.aa}", PML::SEQ_PROTEIN, {"p.aa"}, true},
        {"LG+I", PML::SEQ_PROTEIN, {}, true},
        {"b.bin+G4", PML::SEQ_BINARY, {"b.bin"}, true},
        {"GTR2+G4", PML::SEQ_BINARY, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        // Three answers are compared: the expected files, those the factory really opened and
        // those filesNamedIn predicts. As sets, they ignore order and repeated names.
        const Files files = opened(c.model, c.type);
        EXPECT_EQ(files, c.files);
        const std::vector<std::string> named = ModelFactory::filesNamedIn(c.model, block.get(), c.type);
        EXPECT_EQ(Files(named.begin(), named.end()), files);
        const std::vector<std::string> before = ModelFactory::filesNamedIn(c.model, block.get());
        // Without a type, a name that is a model for some type is taken as that model. JC2 is a
        // binary model, so no file is named for it, yet on DNA data the factory does open the file
        // JC2; that row therefore expects the two sets to differ.
        EXPECT_EQ(Files(before.begin(), before.end()) == files, c.any_type);
    }
}

TEST_F(ModelFilesNamedTest, NamingReadsNothingAndNamesNoFileOfAMalformedString) {
    forget_recorded_files();
    // The strings fail in different ways: a brace left open in a mixture, text after a closing
    // brace, round brackets in place of braces, and a brace left open after a file name. Each
    // gives an empty list instead of ending the program.
    for (const char *model : {"MIX{HKY,m.dat", "m.dat{1,2}x+G4", "MIX(HKY,m.dat)", "m.dat{1,2+G4"})
        EXPECT_TRUE(ModelFactory::filesNamedIn(model, block.get(), PML::SEQ_DNA).empty()) << model;
    EXPECT_EQ(ModelFactory::filesNamedIn("MIX{HKY,m.dat}", block.get(), PML::SEQ_DNA),
              std::vector<std::string>{"m.dat"});
    // The registry was cleared at the start and nothing has been built since, so an entry for
    // m.dat could have come only from the naming itself.
    EXPECT_TRUE(recorded_input_at("m.dat").empty());
}

TEST(ModelMixtureNames, LastClassIsReadAndReplaced) {
    EXPECT_EQ(ModelFactory::getLastQ("MIX{JC,HKY,GTR}"), "GTR");
    EXPECT_EQ(ModelFactory::getLastQ("GTR"), "GTR");
    // Without its closing brace the text is not treated as a mixture and comes back whole, just as
    // a plain model name does.
    EXPECT_EQ(ModelFactory::getLastQ("MIX{JC,HKY"), "MIX{JC,HKY");
    EXPECT_EQ(ModelFactory::replaceLastQ("MIX{JC,HKY,GTR}", "K2P"), "MIX{JC,HKY,K2P}");
    // Only the last member inside the braces is exchanged; the rate suffix behind them is carried
    // over. A name that is no mixture is replaced entirely.
    EXPECT_EQ(ModelFactory::replaceLastQ("MIX{JC,HKY,GTR}+G4", "K2P"), "MIX{JC,HKY,K2P}+G4");
    EXPECT_EQ(ModelFactory::replaceLastQ("GTR", "K2P"), "K2P");
}

} // namespace
