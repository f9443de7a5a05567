// The alignment files that a NEXUS partition file names, found before the file is read.
#include "main/runfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/utils/scratch_folder.h"
#include "utils/gzstream.h"

namespace {

class CharsetFilesTest : public ScratchFolderTest {
protected:
    // The names found in a partition file of the given text, with or without an alignment of -s.
    std::vector<std::string> names(const std::string &text, bool with_alignment) {
        write_raw(path("sets.nex"), text);
        std::string file = path("sets.nex");
        Params params;
        params.partition_file = &file[0];
        params.aln_file = with_alignment ? const_cast<char *>("aln.phy") : nullptr;
        return charset_alignment_files(params);
    }
};

TEST_F(CharsetFilesTest, NamesBeforeTheColonAndWholeAlignmentsWithoutAnAlignment) {
    using Names = std::vector<std::string>;
    const struct {
        const char *text;
        bool with_alignment;
        Names expected;
    } cases[] = {
        {"#nexus\nbegin sets;\n  charset a = a.phy: 1-10;\n  charset b = b.phy : 11-20 ;\nend;\n", true,
         {"a.phy", "b.phy"}},
        // the keyword in any case, several commands on a line, a whole file by '*'
        {"#NEXUS\nBEGIN SETS; CHARSET a = x.fa: *; CharSet b=y.fa:DNA, 1-5; END;", true, {"x.fa", "y.fa"}},
        // comments (nested, holding ';' and charsets) are no commands
        {"#nexus\nbegin sets; [charset c = no.phy: 1-2; [deeper; charset d = no2.phy: *]]\n"
         "charset a = gene.phy: 1-4;\nend;",
         true, {"gene.phy"}},
        // a ';' inside a quoted word does not end the command
        {"#nexus\nbegin sets; charset 'odd;name' = g.phy: 1-4; end;", true, {"g.phy"}},
        // sites of the alignment of -s name no file; without one, the value after its type is a
        // whole alignment, with or without the type
        {"#nexus\nbegin sets; charset a = 1-10; charset b = gene.phy; end;", true, {}},
        {"#nexus\nbegin sets; charset a = 1-10; charset b = gene.phy; end;", false, {"1-10", "gene.phy"}},
        {"#nexus\nbegin sets; charset a = DNA, zz.mldist; charset b = CODON, g.fa; end;", false,
         {"zz.mldist", "g.fa"}},
        {"#nexus\nbegin sets; charset a = DNA, 1-10; end;", true, {}},
        // with a charpartition only the sets it names are read
        {"#nexus\nbegin sets; charset a = a.phy: *; charset b = b.phy: *; charpartition p = HKY: b; end;", true,
         {"b.phy"}},
        // a RAxML-style file names no file
        {"DNA, p1 = 1-400\nDNA, p2 = 401-898\n", true, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(names(c.text, c.with_alignment), c.expected) << c.text;
}

TEST_F(CharsetFilesTest, CompressedAndMissingFiles) {
    std::string compressed = path("sets.nex.gz"), missing = path("missing.nex");
    {
        ogzstream out(compressed.c_str());
        out << "#nexus\nbegin sets; charset a = z.phy: 1-4; end;\n";
    }
    Params params;
    params.partition_file = &compressed[0];
    EXPECT_EQ(charset_alignment_files(params), std::vector<std::string>{"z.phy"});
    params.partition_file = &missing[0];
    EXPECT_TRUE(charset_alignment_files(params).empty());
    params.partition_file = nullptr;
    EXPECT_TRUE(charset_alignment_files(params).empty());
}

// Files of model parameters are read by the name the model string gives them, inside a mixture
// too, by the model names of a partition file and the definitions of -mdef: each is an input,
// and no other word is (model names, rate codes and selections among them, even where a file
// of that name is there).
class ModelFileInputsTest : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        saved = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        for (const char *name : {"aln.phy", "m.dat", "n.dat", "p.dat", "r.dat", "q.dat", "s.dat", "a", "set.dat",
                                 "d.dat", "e.dat", "HKY", "LG", "GTR2", "010010", "TEST", "PLAIN", "M.DAT", "N.DAT"})
            write_raw(name, "x");
    }
    void TearDown() override {
        std::filesystem::current_path(saved);
        ScratchFolderTest::TearDown();
    }
    // The settings of the model strings of a run, and the texts of its partition file and of
    // its -mdef file.
    struct Models {
        const char *model, *partitions = "", *set = "", *extra = "", *joint = "", *definitions = "";
    };
    // The inputs of an analysis of aln.phy under the model strings.
    std::vector<std::string> inputs(const Models &models) {
        Params params;
        params.aln_file = const_cast<char *>("aln.phy");
        params.model_name = models.model;
        params.model_set = models.set;
        params.model_joint = models.joint;
        std::string extra = models.extra, partitions = "part.txt", definitions = "defs.nex";
        if (*models.extra)
            params.model_extra_set = &extra[0];
        if (*models.partitions) {
            write_raw(partitions, models.partitions);
            params.partition_file = &partitions[0];
        }
        if (*models.definitions) {
            write_raw(definitions, models.definitions);
            params.model_def_file = &definitions[0];
        }
        char program[] = "morvane";
        char *argv[] = {program, nullptr};
        std::vector<std::string> found = run_input_files(params, 1, argv);
        std::sort(found.begin(), found.end());
        for (const char *given : {"aln.phy", "part.txt", "defs.nex"})
            found.erase(std::remove(found.begin(), found.end(), given), found.end());
        return found;
    }
    std::filesystem::path saved;
};

TEST_F(ModelFileInputsTest, ModelStringsAndPartitionModelsNameTheirFiles) {
    using Names = std::vector<std::string>;
    const struct {
        Models models;
        Names expected;
    } cases[] = {
        {{"m.dat+G4"}, {"m.dat"}},
        {{"m.dat{1,2,3,4,5,6}+I+G4"}, {"m.dat"}},
        {{"MIX{LG,n.dat:1:0.5}*G4"}, {"n.dat"}},
        {{"MIX{HKY+FQ,n.dat+FQ,m.dat:2}+I"}, {"m.dat", "n.dat"}},
        // square brackets name a file only in a RAxML-style line: under -m the factory refuses
        // "[m.dat]" as no model and no file
        {{"[m.dat]+I"}, {}},
        // model names and rate codes, files of those names there or not
        {{"HKY+F{0.1,0.2,0.3,0.4}"}, {}},
        {{"MIX{HKY,LG,GTR2}"}, {}},
        {{"010010+G4"}, {}},
        // a malformed string names nothing (the factory refuses it)
        {{"MIX{HKY,m.dat"}, {}},
        // a selection names no file, its candidate lists do
        {{"TEST"}, {}},
        // the selection takes the names of -mset in upper case, those of -madd as written
        {{"TEST", "", "HKY,p.dat,MIX{JC,r.dat},M.DAT"}, {"M.DAT"}},
        {{"TEST", "", "+M.DAT,N.DAT{1,2,3,4,5,6}"}, {"M.DAT", "N.DAT"}},
        {{"MFP", "", "HKY", "q.dat+G4,MIX{HKY,s.dat:1:0.5}"}, {"q.dat", "s.dat"}},
        // the joint model of all partitions takes the place of each substitution model
        {{"m.dat+G4", "", "", "", "MIX{HKY,q.dat}+FO"}, {"q.dat"}},
        // a RAxML-style line: the model the reader takes from its first word
        {{"HKY", "p.dat, g1 = 1-10\nr.datF, g2 = 11-20\nASC_a, g3 = 21-30\n[s.dat], g4 = 31-40\n"},
         {"a", "p.dat", "r.dat", "s.dat"}},
        // the models of CHARPARTITION items; their set names and the sites of charsets are no files
        {{"", "#nexus\nbegin sets; charset set.dat = 1-10; charset b = 11-20;\n"
              "charpartition x = q.dat+I: set.dat, MIX{LG,s.dat}: b; end;"},
         {"q.dat", "s.dat"}},
        // a definition of -mdef that a model string names, and every compound one of the file;
        // a plain definition (a matrix) names none
        {{"MYMIX+G4", "", "", "", "",
          "#nexus\nbegin models;\nmodel MYMIX = MIX{HKY,d.dat};\nmodel OTHER = e.dat+G4;\n"
          "model PLAIN = 1 2 1 1 2 1 0.25 0.25 0.25 0.25;\nend;\n"},
         {"d.dat", "e.dat"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(inputs(c.models), c.expected)
            << c.models.model << " / " << c.models.partitions << " / " << c.models.set << " / " << c.models.extra
            << " / " << c.models.joint;
}

} // namespace
