/*
 * Names the block ZUR and keeps the caller's split graph pointer.
 */
#include "nclextra/mzurblock.h"

MZurBlock::MZurBlock(SplitGraph *asgraph) : NxsBlock(), sgraph(asgraph) { NCL_BLOCKTYPE_ATTR_NAME = "ZUR"; }

MZurBlock::~MZurBlock() {}
