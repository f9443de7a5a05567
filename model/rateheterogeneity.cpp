#include "model/rateheterogeneity.h"

#include "tree/phylotree.h"
#include "utils/tools.h"

RateHeterogeneity::RateHeterogeneity()
    : Optimization(), CheckpointFactory(), name(""), random_restart_done(false), full_name("Uniform"),
      phylo_tree(nullptr) {}

RateHeterogeneity::~RateHeterogeneity() {}

double RateHeterogeneity::targetFunk(double x[]) { return -phylo_tree->computeLikelihood(); }

void RateHeterogeneity::startCheckpoint() { attachedCheckpoint->startStruct("RateHeterogeneity"); }

void RateHeterogeneity::saveCheckpoint() {
    startCheckpoint();
    endCheckpoint();
    CheckpointFactory::saveCheckpoint();
}

void RateHeterogeneity::restoreCheckpoint() {
    startCheckpoint();
    endCheckpoint();
}

std::string RateHeterogeneity::getNameParams() { return name; }

void RateHeterogeneity::setNCategory(int ncategory) { ASSERT(0); }
