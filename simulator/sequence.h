// The simulator's per-node sequence holder. A node owns the holder attached to it; the tree
// code never looks inside.
#ifndef MORVANE_SIMULATOR_SEQUENCE_H
#define MORVANE_SIMULATOR_SEQUENCE_H

class Sequence {
public:
    Sequence() {}
    virtual ~Sequence() {}
};

#endif
