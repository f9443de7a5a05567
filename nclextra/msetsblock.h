// The program's NEXUS "SETS" block: named taxon sets (TAXSET), named character sets
// (CHARSET) and character partitions (CHARPARTITION) that give a character set its model and
// optionally a tree length. The block stores what it reads and interprets nothing further.
#ifndef MORVANE_NCLEXTRA_MSETSBLOCK_H
#define MORVANE_NCLEXTRA_MSETSBLOCK_H

#include <ostream>
#include <string>
#include <vector>

#include "alignment/charset.h"
#include "nclextra/nclconfig.h"

// A TAXSET: a name and its taxon names in the order given.
struct TaxaSetName {
    std::string name;
    std::vector<std::string> taxlist;
};

class MSetsBlock : public NxsBlock {
public:
    MSetsBlock();
    ~MSetsBlock() override;

    // Warns "Skipping unknown command " + the name (the reader itself refuses unknown
    // commands, so only NCL calls this).
    void SkippingCommand(NxsString commandName) override;
    // "Number of sets: " and every taxon set with its taxa.
    void Report(std::ostream &out) NCL_COULD_BE_CONST override;
    // Forgets the taxon sets; the character sets stay, so those of several SETS blocks
    // accumulate.
    void Reset() override;

    int getNSets() const { return static_cast<int>(sets.size()); }
    TaxaSetName *getSet(int id) { return sets[id]; }
    // The first character set with exactly that name, or null.
    CharSet *findCharSet(const std::string &name);
    // Index of the first taxon set with exactly that name, or -1.
    int findArea(const std::string &name) const;

    // The taxon sets in TAXSET order; owned.
    std::vector<TaxaSetName *> sets;
    // The character sets in CHARSET order; owned.
    std::vector<CharSet *> charsets;

protected:
    void Read(NxsToken &token) override;

private:
    void readTaxSet(NxsToken &token);
    void readCharSet(NxsToken &token);
    void readCharPartition(NxsToken &token);
    void clearTaxonSets();
};

#endif
