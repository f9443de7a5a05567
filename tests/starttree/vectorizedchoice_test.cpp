// The vectorised builders follow the run's kernel level (-lk), not the processor alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "main/startup.h"
#include "starttree/vectorizedmatrix.h"
#include "tests/utils/scratch_folder.h"
#include "utils/banner.h"
#include "utils/kernelconfig.h"

using namespace StartTree;

namespace {

class VectorizedChoice : public ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        saved = kernel_config().level;
    }
    void TearDown() override {
        set_kernel_config(saved);
        ScratchFolderTest::TearDown();
    }
    // The levels of the builders' three instruction sets that this processor runs.
    static std::vector<int> runnable_levels() {
        const int usable = usable_kernel_level(instrset_detect(), hasFMA3());
        std::vector<int> levels;
        for (int level : {LK_SSE2, LK_AVX, LK_AVX_FMA})
            if (level <= usable)
                levels.push_back(level);
        return levels;
    }
    int saved = LK_SSE2;
};

// The namespace of the vector types each instruction-set unit compiles its builders over.
const char *unit_namespace(int level) {
    return level >= LK_AVX_FMA ? "simd_fma" : (level >= LK_AVX ? "simd_avx" : "simd_sse2");
}

TEST_F(VectorizedChoice, EachLevelGetsTheBuildersOfItsInstructionSet) {
    for (int level : {LK_X86, LK_SSE2, LK_SSE4_2, LK_AVX, LK_AVX_FMA, LK_AVX512}) {
        std::unique_ptr<BuilderInterface> builder(
            createVectorizedBuilderForLevel(VectorizedAlgorithm::BIONJ, level, "BIONJ-V", "d"));
        const std::string type = typeid(*builder).name();
        EXPECT_NE(type.find(unit_namespace(level)), std::string::npos) << "level " << level << ": " << type;
    }
}

TEST_F(VectorizedChoice, RegisteredBuilderFollowsTheLevelSetAfterItWasMade) {
    // Made before the level is set, as the registry is during the command line.
    set_kernel_config(LK_SSE2);
    std::unique_ptr<BuilderInterface> builder(createVectorizedBuilder(VectorizedAlgorithm::NJ, "NJ-V", "desc"));
    EXPECT_EQ(builder->getName(), "NJ-V");
    EXPECT_EQ(builder->getDescription(), "desc");
    builder->beSilent();
    // Five taxa of an additive tree: every instruction set gives the same tree.
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    const std::vector<double> d = {0, 3, 7, 8, 9, 3, 0, 8, 9, 10, 7, 8, 0, 5, 6, 8, 9, 5, 0, 5, 9, 10, 6, 5, 0};
    std::string first;
    for (int level : runnable_levels()) {
        set_kernel_config(level);
        const std::string file = path("level" + std::to_string(level) + ".tree");
        ASSERT_TRUE(builder->constructTreeInMemory(names, d.data(), file)) << level;
        const std::string tree = read_raw(file);
        EXPECT_FALSE(tree.empty());
        if (first.empty())
            first = tree;
        EXPECT_EQ(tree, first) << "level " << level;
    }
}

} // namespace
