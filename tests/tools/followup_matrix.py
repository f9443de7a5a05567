#!/usr/bin/env python3
"""Runs every follow-up analysis against every model and tree family on tiny data.

Two tables drive the run: FAMILIES (the model and tree options of a family and the data it
needs) and FOLLOW_UPS (the options of an analysis that runs after the tree is known and the
files it writes). Every cell of their product runs in a folder of its own, in parallel, and
must end in one of two ways:

  - done: exit 0, every output file of the follow-up present (and its console line, where the
    follow-up writes no file of its own);
  - refused: exit 2 before any work, with an "ERROR" line that names the follow-up and the
    family (the combination has no meaning), or the message of REFUSED_WITH where the refusal
    names what is missing instead;
  - dropped: exit 0 with the warning by which the follow-up is given up (where the analysis
    drops it by design, as the MCMCTree export does without a rooted tree).

Whichever way a cell ends, it must not end on a signal, and it must leave no "*.tmp" file
behind. REFUSED lists the cells that must be refused, DROPPED those dropped; every other cell
must be done (with the files of OUTPUTS where a cell writes others than its follow-up's).
EXPECTED_FAILURES lists the cells known to fail for now, each with its reason; such a cell
that passes is reported, so the entry is removed once the fault is mended.

A done cell's files must also satisfy the identities of VALUE_CHECKS (site-likelihood sum rule,
posteriors summing to 1, least-squares lengths above zero, the collapsed tree's branch count),
and the models that nest the plain family's must fit better than it (RICHER_THAN_PLAIN). Its
tree file rescored on the input under its written model must give back the log-likelihood of
its report (rescore_problems; NOT_RESCORED lists the cells that fit no tree).

A new model family or a new follow-up is one line in its table.

usage: followup_matrix.py MORVANE DATA_DIR [--jobs N] [--only FAMILY[/FOLLOWUP]]
"""
import argparse
import concurrent.futures
import glob
import gzip
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

# name -> (options, data files, tree options, rooted-tree options, trees for -z/--gcf,
#          FunDi taxa, words by which an ERROR line names the family)
# The tree options fix a small start tree where the family allows it, so that each run is a
# fraction of a second; the rooted-tree options replace them for follow-ups that need a root.
TINY = ["tiny.phy", "tiny.tre", "rooted.tre", "trees.tre"]
TINY += ["tiny.dates"]  # the tip dates of the least-squares dating
PART = TINY + ["tiny.part"]
GLOBIN = ["globin.phy", "globin.tre", "globin_rooted.tre", "globin_trees.tre"]
GLOBIN += ["globin.dates"]
FAMILIES = {
    "plain": ("-s tiny.phy -m GTR", TINY, "-te tiny.tre", "-te rooted.tre", "trees.tre",
              "Tarsius_syrichta,Lemur_catta", ()),
    "treemix": ("-s tiny.phy -m GTR+G4+T", TINY, "-te trees.tre", "-te trees.tre", "trees.tre",
                "Tarsius_syrichta,Lemur_catta", ("+T", "tree mixture")),
    "separate": ("-s tiny.phy -m JC -S tiny.part", PART + ["two.tre"], "-te two.tre", "-te two.tre",
                 "trees.tre", "Tarsius_syrichta,Lemur_catta", ("-S",)),
    "proportional": ("-s tiny.phy -m GTR -p tiny.part", PART, "-te tiny.tre", "-te rooted.tre",
                     "trees.tre", "Tarsius_syrichta,Lemur_catta", ("-p", "partition")),
    "equal": ("-s tiny.phy -m GTR -q tiny.part", PART, "-te tiny.tre", "-te rooted.tre",
              "trees.tre", "Tarsius_syrichta,Lemur_catta", ("-q", "partition")),
    "unlinked": ("-s tiny.phy -m GTR -Q tiny.part", PART, "-te tiny.tre", "-te rooted.tre",
                 "trees.tre", "Tarsius_syrichta,Lemur_catta", ("-Q", "partition")),
    "partunrest": ("-s tiny.phy -p unrest.part", TINY + ["unrest.part"], "-te tiny.tre", "-te rooted.tre",
                   "trees.tre", "Tarsius_syrichta,Lemur_catta", ("-p", "partition")),
    "partmixed": ("-s tiny.phy -q mixed.part", TINY + ["mixed.part"], "-te tiny.tre", "-te rooted.tre",
                  "trees.tre", "Tarsius_syrichta,Lemur_catta", ("-q", "partition")),
    "unrest": ("-s tiny.phy -m UNREST", TINY, "-te tiny.tre", "-te rooted.tre", "trees.tre",
               "Tarsius_syrichta,Lemur_catta", ("UNREST", "non-reversible")),
    "liemarkov": ("-s tiny.phy -m 12.12", TINY, "-te tiny.tre", "-te rooted.tre", "trees.tre",
                  "Tarsius_syrichta,Lemur_catta", ("12.12", "Lie-Markov", "non-reversible")),
    "heterotachy": ("-s tiny.phy -m GTR+H2", TINY, "-te tiny.tre", "-te rooted.tre",
                    "trees.tre", "Tarsius_syrichta,Lemur_catta", ("+H", "heterotachy")),
    "mixlen": ("-s tiny.phy -m GTR+R2 -mixlen 2", TINY, "-te tiny.tre", "-te rooted.tre",
               "trees.tre", "Tarsius_syrichta,Lemur_catta", ("-mixlen",)),
    "freerate": ("-s tiny.phy -m GTR+R2", TINY, "-te tiny.tre", "-te rooted.tre", "trees.tre",
                 "Tarsius_syrichta,Lemur_catta", ("+R",)),
    "invfree": ("-s tiny.phy -m GTR+I+R2", TINY, "-te tiny.tre", "-te rooted.tre", "trees.tre",
                "Tarsius_syrichta,Lemur_catta", ("+I+R", "+R")),
    "mixture": ("-s tiny.phy -m MIX{JC,HKY}+G4", TINY, "-te tiny.tre", "-te rooted.tre", "trees.tre",
                "Tarsius_syrichta,Lemur_catta", ("MIX", "mixture")),
    "selected": ("-s tiny.phy -m TEST -mset JC,HKY", TINY, "-te tiny.tre", "-te rooted.tre", "trees.tre",
                 "Tarsius_syrichta,Lemur_catta", ("TEST",)),
    # a value given to the substitution part (kappa 1.5 costs the tiny data 13 units); in
    # the selection, kappa 7 costs them about a unit and saves a parameter, so that HKY{7} is
    # chosen over the free HKY
    "fixedsubst": ("-s tiny.phy -m HKY{1.5}+G4", TINY, "-te tiny.tre", "-te rooted.tre", "trees.tre",
                   "Tarsius_syrichta,Lemur_catta", ()),
    "fixedselected": ("-s tiny.phy -m TEST -mset HKY{7},HKY -mrate E,G", TINY, "-te tiny.tre",
                      "-te rooted.tre", "trees.tre", "Tarsius_syrichta,Lemur_catta", ("TEST",)),
    "pathogen": ("-s tiny.phy -m GTR --pathogen-force", TINY, "-te tiny.tre", "-te rooted.tre",
                 "trees.tre", "Tarsius_syrichta,Lemur_catta", ("--pathogen", "pathogen", "Verrin")),
    "codon": ("-s tiny.phy -st CODON -m GY", TINY, "-te tiny.tre", "-te rooted.tre",
              "trees.tre", "Tarsius_syrichta,Lemur_catta", ("CODON", "codon")),
    "protein": ("-s globin.phy -m LG", GLOBIN, "-te globin.tre", "-te globin_rooted.tre",
                "globin_trees.tre", "HBB_HUMAN,HBB_HORSE", ("LG", "protein")),
    "pomo": ("-s tiny.cf -m HKY+P", TINY + ["tiny.cf"], "-te tiny.tre", "-te rooted.tre",
             "trees.tre", "Tarsius_syrichta,Lemur_catta", ("+P", "PoMo")),
    # a selection over allele counts whose candidates are +G: a mixture of one PoMo model over
    # the Gamma categories
    "pomoselected": ("-s tiny.cf -m TEST -mset HKY -mrate G", TINY + ["tiny.cf"], "-te tiny.tre",
                     "-te rooted.tre", "trees.tre", "Tarsius_syrichta,Lemur_catta", ("+P", "PoMo", "TEST")),
    # the distance tree is the result (no search)
    "upgma": ("-s tiny.phy -m GTR -starttree UPGMA -n 0", TINY, "", "-te rooted.tre", "trees.tre",
              "Tarsius_syrichta,Lemur_catta", ("-starttree", "UPGMA", "-n")),
    "upgmav": ("-s tiny.phy -m GTR -starttree UPGMA-V -n 0", TINY, "", "-te rooted.tre", "trees.tre",
               "Tarsius_syrichta,Lemur_catta", ("-starttree", "UPGMA", "-n")),
    "parthetero": ("-s tiny.phy -m GTR+H2 -p tiny.part", PART, "-te tiny.tre", "-te rooted.tre",
                   "trees.tre", "Tarsius_syrichta,Lemur_catta", ("+H", "-p")),
    "partheteromodel": ("-s tiny.phy -p hetero.part", TINY + ["hetero.part"], "-te tiny.tre",
                        "-te rooted.tre", "trees.tre", "Tarsius_syrichta,Lemur_catta", ("+H", "partition")),
    "codonhetero": ("-s tiny.phy -st CODON -m GY+H2", TINY, "-te tiny.tre", "-te rooted.tre",
                    "trees.tre", "Tarsius_syrichta,Lemur_catta", ("+H", "heterotachy", "CODON", "codon")),
    "treemixfree": ("-s tiny.phy -m GTR+R2+T", TINY, "-te trees.tre", "-te trees.tre", "trees.tre",
                    "Tarsius_syrichta,Lemur_catta", ("+T", "tree mixture")),
    # Pan_twin is Pan's copy: it is set aside for the fit and put back into every tree
    "treemixident": ("-s ident.phy -m HKY+I+G4+T", ["ident.phy", "ident_trees.tre", "tiny.dates"],
                     "-te ident_trees.tre", "-te ident_trees.tre", "ident_trees.tre",
                     "Tarsius_syrichta,Lemur_catta", ("+T", "tree mixture")),
}
# The search perturbed by bootstrap alignments (-nb), unpartitioned and under every partition
# type: the start trees are given with -t, so that the search runs.
NB_FAMILIES = {"nb": "plain", "nbproportional": "proportional", "nbequal": "equal",
               "nbunlinked": "unlinked", "nbseparate": "separate"}
FAMILIES.update({nb: (FAMILIES[base][0] + " -nb 2", FAMILIES[base][1],
                      FAMILIES[base][2].replace("-te ", "-t "), FAMILIES[base][3].replace("-te ", "-t "),
                      FAMILIES[base][4], FAMILIES[base][5], ("-nb",) + FAMILIES[base][6])
                 for nb, base in NB_FAMILIES.items()})

# The tip-date file of each family's taxa (tiny.dates unless named here).
DATES = {"protein": "globin.dates"}

# name -> (options, output files (globs, after the prefix "x" unless they start with "/"),
#          console line when the follow-up writes no file of its own, tree kind, words by
#          which an ERROR line names the follow-up)
# Tree kind: "fixed" (the family's start tree), "rooted" (the family's rooted tree), "search"
# (no start tree: the follow-up needs a tree search).
FOLLOW_UPS = {
    "alrt": ("-alrt 1000", [".treefile"], None, "fixed", ("-alrt", "aLRT")),
    "abayes": ("-abayes", [".treefile"], None, "fixed", ("-abayes", "aBayes")),
    "lbp": ("-lbp 1000", [".treefile"], None, "fixed", ("-lbp", "LBP")),
    "asr": ("-asr", [".state"], None, "fixed", ("-asr", "ancestral")),
    "wsr": ("-wsr", [".rate"], None, "fixed", ("-wsr",)),
    "mlrate": ("--mlrate", [".mlrate"], None, "fixed", ("--mlrate",)),
    "fundi": ("--fundi {fundi},0.3", [".treefile"], "FunDi log-likelihood", "fixed",
              ("--fundi", "FunDi")),
    "lsbran": ("-lsbran", [".lstree"], None, "fixed", ("-lsbran",)),
    "parsbran": ("-parsbran", [".mptree"], None, "fixed", ("-parsbran",)),
    "bayesbran": ("-bayesbran", [".batree"], None, "fixed", ("-bayesbran",)),
    # the start tree of the tiny data has an internal branch that fits to the minimum length
    "czb": ("-czb", [".treefile"], " collapsed", "fixed", ("-czb",)),
    "scfl": ("--scfl 10", [".cf.tree", ".cf.stat"], None, "fixed", ("--scfl",)),
    "mimic": ("--kelvar mimic", ["/mimic*.phy"], None, "fixed", ("--kelvar", "mimic")),
    "topotest": ("-z {trees}", [".trees"], None, "fixed", ("-z",)),
    "boot": ("-b 2", [".boottrees", ".contree"], None, "fixed", ("-b",)),
    "tbe": ("-b 2 --tbe", [".boottrees", ".tbe.tree"], None, "fixed", ("--tbe", "-b")),
    "coravel": ("-B 1000", [".contree"], None, "search", ("-B", "ltrafast")),
    "gcf": ("--gcf {trees}", [".cf.tree", ".cf.stat"], None, "fixed", ("--gcf",)),
    "lmap": ("-lmap 20", [".lmap.svg", ".lmap.eps"], None, "fixed", ("-lmap", "mapping")),
    "mcmctree": ("--dating mcmctree", [".mcmctree.hessian", ".mcmctree.ctl"], None, "rooted",
                 ("--dating", "mcmctree", "MCMCTree")),
    "wsl": ("-wsl", [".sitelh"], None, "fixed", ("-wsl",)),
    "wslr": ("-wslr", [".sitelh"], None, "fixed", ("-wslr",)),
    "wslm": ("-wslm", [".sitelh"], None, "fixed", ("-wslm",)),
    "wslmr": ("-wslmr", [".sitelh"], None, "fixed", ("-wslmr",)),
    "wspr": ("-wspr", [".siteprob"], None, "fixed", ("-wspr",)),
    "wspmr": ("-wspmr", [".siteprob"], None, "fixed", ("-wspmr",)),
    "wsptrees": ("-wsptrees", [".sitemix", ".sitemixall"], None, "fixed", ("-wsptrees",)),
    "wspm": ("-wspm", [".siteprob"], None, "fixed", ("-wspm",)),
    "lsd": ("--dating LSD --date {dates}", [".timetree.nwk", ".timetree.nex", ".timetree.lsd"], None, "fixed",
            ("--dating LSD",)),
    "roottest": ("--root-test", [".roottest.trees", ".roottest.csv"], None, "rooted", ("--root-test",)),
}

# One branch length per class (+H, -mixlen) against the follow-ups that need one length per branch.
REFUSED_PER_CLASS = {(family, follow_up): reason
                     for family in ("heterotachy", "mixlen")
                     for follow_up, reason in (
                         ("asr", "the marginal states need the non-reversible kernels, which have no "
                                 "per-class lengths"),
                         ("scfl", "built on the marginal states"),
                         ("fundi", "the fit works on the non-reversible kernels"),
                         ("mcmctree", "the export holds one gradient entry per branch"))}

# Cells that have no meaning and must be refused, with the reason.
REFUSED = {**REFUSED_PER_CLASS, **{
    ("codon", "fundi"): "the fit needs the fast kernels; codon data take the safe ones",
    ("pomo", "fundi"): "the fit needs the fast kernels; PoMo data take the safe ones",
    ("pomo", "mimic"): "the simulator draws states, not allele counts: its output could not be read back",
    ("equal", "fundi"): "the fit works on one tree, not on partition trees",
    ("proportional", "fundi"): "the fit works on one tree, not on partition trees",
    ("unlinked", "fundi"): "the fit works on one tree, not on partition trees",
    ("separate", "fundi"): "the fit works on one tree, not on partition trees",
    ("partunrest", "fundi"): "the fit works on one tree, not on partition trees",
    ("partmixed", "fundi"): "the fit works on one tree, not on partition trees",
    ("separate", "boot"): "no standard bootstrap of separate topologies",
    ("separate", "tbe"): "no standard bootstrap of separate topologies",
    ("separate", "lmap"): "quartets are drawn from the whole tree's taxa, which -S does not have",
    ("treemix", "boot"): "replicates need a tree search, which fixed mixture trees do not have",
    ("treemix", "tbe"): "replicates need a tree search, which fixed mixture trees do not have",
    ("treemix", "coravel"): "ultrafast bootstrap needs a tree search; +T needs fixed trees",
    ("treemix", "lmap"): "quartet trees have no tree mixture",
    ("treemix", "mlrate"): "no rate per pattern across the mixture's trees",
    ("treemix", "wsr"): "no rate per pattern across the mixture's trees",
}}
# The follow-ups that work on the branches, inner nodes or topology of one tree: a tree mixture
# holds several trees, separate topologies none for the whole data.
REFUSED.update({("treemix", f): "works on one tree; a tree mixture holds several"
                for f in ("alrt", "abayes", "lbp", "asr", "fundi", "lsbran", "parsbran", "bayesbran",
                          "scfl", "mimic", "topotest")})
# The Verrin algorithm writes its tree with SH-aLRT supports and nothing else of the ordinary path.
REFUSED.update({("pathogen", f): "the Verrin algorithm does not do it" for f in FOLLOW_UPS
                if f not in ("alrt", "mimic", "gcf")})
REFUSED.update({("separate", f): "works on one tree; separate topologies have none for the whole data"
                for f in ("asr", "lsbran", "parsbran", "bayesbran", "scfl", "topotest")})
REFUSED.update({
    ("treemix", "wsptrees"): "the pattern mixtures are the categories of one tree's model",
    ("separate", "wsptrees"): "the pattern mixtures are the categories of one tree's model",
    ("treemix", "czb"): "works on one tree; a tree mixture holds several",
})

# One length per class: the branch-length methods set one length per branch.
REFUSED.update({(family, f): "sets one length per branch; the tree has one per class"
                for family in ("heterotachy", "mixlen") for f in ("lsbran", "parsbran", "bayesbran")})
# Least-squares dating dates one tree of the whole data.
REFUSED.update({(family, "lsd"): "dates one tree; the family has several or none for the whole data"
                for family in ("treemix", "separate")})
# The root-position test roots the one tree of the whole data; partition models have partition trees.
REFUSED.update({(family, "roottest"): "partition models have no root of the whole data's tree"
                for family in ("separate", "proportional", "equal", "unlinked", "partunrest", "partmixed")})
REFUSED[("treemix", "roottest")] = "works on one tree; a tree mixture holds several"
# Families refused as a whole, before any follow-up is looked at: their ERROR names the two
# options of the family (partition trees have no class lengths).
REFUSED_FAMILIES = {"parthetero": "partition trees keep one length per branch",
                    "partheteromodel": "partition trees keep one length per branch"}
# (--gcf on a given tree fits no model: it counts the splits of the trees and is done)
REFUSED.update({(family, f): reason for family, reason in REFUSED_FAMILIES.items() for f in FOLLOW_UPS
                if f != "gcf"})

# The distance-tree families are given no tree (-t): concordance factors, counted on a given
# tree, are refused with the message that names what is missing; -n 0 runs no search for the
# ultrafast bootstrap.
REFUSED_WITH = {(family, "gcf"): "No target tree file provided" for family in ("upgma", "upgmav")}
REFUSED.update({cell: "concordance factors are counted on a given tree" for cell in REFUSED_WITH})
REFUSED.update({(family, "coravel"): "-n 0 runs no search for the replicates" for family in ("upgma", "upgmav")})

# Cells where the follow-up is dropped with a warning (exit 0, the warning on the console).
DROPPED = {
    ("treemix", "mcmctree"): "Ignore '--dating mcmctree' flag since the input tree is unrooted",
    ("separate", "mcmctree"): "Ignore '--dating mcmctree' flag since the input tree is unrooted",
}
# A reversible model's tree has no root: every rooting has the same likelihood.
DROPPED.update({(family, "roottest"): "Ignore '--root-test' flag since the tree of the reversible model"
                for family in ("plain", "heterotachy", "mixlen", "freerate", "invfree", "mixture", "selected",
                               "codon", "protein", "pomo", "fixedsubst", "fixedselected", "upgma",
                               "upgmav")})

# The new families take the outcomes of the families they combine.
for family, kinds in (("codonhetero", ("heterotachy", "codon")), ("treemixfree", ("treemix",)),
                      ("treemixident", ("treemix",)), ("pomoselected", ("pomo",))):
    for table in (REFUSED, DROPPED):
        table.update({(family, f): reason for (kind, f), reason in list(table.items())
                      if kind in kinds and (family, f) not in table})

# Cells whose follow-up writes other files than in FOLLOW_UPS.
OUTPUTS = {
    # separate topologies: the supports go onto the partition trees, no consensus tree
    ("separate", "coravel"): [".treefile"],
}

# The -nb families end as their families without -nb; the ultrafast bootstrap is refused, as it
# scores its replicates on the trees that climbs evaluate on the input.
for nb, base in NB_FAMILIES.items():
    REFUSED.update({(nb, f): r for (family, f), r in list(REFUSED.items()) if family == base})
    DROPPED.update({(nb, f): w for (family, f), w in list(DROPPED.items()) if family == base})
    OUTPUTS.update({(nb, f): o for (family, f), o in list(OUTPUTS.items()) if family == base})
    REFUSED[(nb, "coravel")] = "the climbs on bootstrap alignments offer the replicates no tree"

# Cells that fail for now, with the reason; removed from this list once mended.
EXPECTED_FAILURES = {}


# ---------------------------------------------------------------- value checks
# Identities that the files of a done cell satisfy whatever the model, checked on the printed
# values with a tolerance that fits their digits. VALUE_CHECKS maps a follow-up to its checks;
# each takes the cell's folder, family and console output and returns a list of problems.

def report_logl(folder):
    """The tree's log-likelihood in the report, or None."""
    try:
        with open(os.path.join(folder, "x.morvane")) as f:
            match = re.search(r"^Log-likelihood of the tree: (\S+)", f.read(), re.M)
    except OSError:
        return None
    return float(match.group(1)) if match else None


def log_sum_exp(values):
    top = max(values)
    if top == -math.inf:
        return top
    return top + math.log(sum(math.exp(v - top) for v in values))


def table_rows(path, first_column):
    """The rows after the column header (the line starting with first_column), split at tabs."""
    with open(path) as f:
        lines = f.read().splitlines()
    starts = [i for i, line in enumerate(lines) if line.split("\t")[0] == first_column]
    if not starts:
        return None
    return [line.split("\t") for line in lines[starts[0] + 1:] if line.strip()]


def check_site_lh(folder, family, out):
    """Per site, the log of the summed exp(LnLW_k) is LnL (4 decimals each); the LnL of all sites
    add up to the reported log-likelihood."""
    path = os.path.join(folder, "x.sitelh")
    with open(path) as f:
        text = f.read()
    problems = []
    if text.startswith("#"):
        first = "Part" if "\nPart\tSite\tLnL" in text else "Site"
        lead = 2 if first == "Part" else 1
        rows = table_rows(path, first)
        site_lh, broken = [], []
        for row in rows:
            lnl, columns = float(row[lead]), [float(v) for v in row[lead + 1:]]
            site_lh.append(lnl)
            if not columns:
                continue
            # each printed value is off by at most 5e-5, and so is their log-sum-exp
            gap = log_sum_exp(columns) - lnl
            if abs(gap) > 1.2e-4:
                broken.append(row)
        if broken:
            problems.append("%d of %d sites break sum exp(LnLW_k) = exp(LnL), first: %s"
                            % (len(broken), len(rows), "\t".join(broken[0])))
        tolerance = 5e-5 * len(site_lh) + 1e-4
    else:
        site_lh = [float(v) for v in text.splitlines()[1].split()[1:]]
        # six significant digits
        tolerance = 5e-6 * sum(abs(v) for v in site_lh) + 1e-4
    logl = report_logl(folder)
    if logl is not None and abs(sum(site_lh) - logl) > tolerance:
        problems.append("site log-likelihoods sum to %.4f, the report says %.4f" % (sum(site_lh), logl))
    return problems


def check_site_prob(folder, family, out):
    """Each site's posterior probabilities (six significant digits) sum to 1."""
    path = os.path.join(folder, "x.siteprob")
    with open(path) as f:
        partitioned = f.readline().startswith("Set\t")
    rows = table_rows(path, "Set" if partitioned else "Site")
    lead = 2 if partitioned else 1
    broken = [row for row in rows if abs(sum(float(v) for v in row[lead:]) - 1.0) > 1e-5 * len(row)]
    return ["%d of %d sites have probabilities not summing to 1, first: %s"
            % (len(broken), len(rows), "\t".join(broken[0]))] if broken else []


def check_ls_lengths(folder, family, out):
    """Least-squares lengths of the tiny data are far above the minimum length (1e-6)."""
    with open(os.path.join(folder, "x.lstree")) as f:
        lengths = [float(v) for v in re.findall(r":([-+0-9.eE]+)", f.read())]
    if not lengths or max(lengths) < 1e-3:
        return ["every least-squares length is about 0: %s" % lengths[:8]]
    return []


# Families whose non-reversible model roots the tree (a root of degree 2).
ROOTED_FAMILIES = ("unrest", "liemarkov", "partunrest", "partmixed")
# Families whose start tree keeps every inner branch above the collapsing threshold.
NOTHING_TO_COLLAPSE = {
    "unlinked": "lengths shared by both partitions keep the short branch of the tiny tree",
    "protein": "the globin tree has no near-zero branch",
    "upgma": "the UPGMA tree of the tiny data has no near-zero branch",
    "upgmav": "the UPGMA tree of the tiny data has no near-zero branch",
}
NOTHING_TO_COLLAPSE.update({nb: "the search leaves no near-zero branch" for nb in NB_FAMILIES})


def check_collapsed(folder, family, out):
    """The tree written has as many inner branches as a bifurcating tree less the number
    collapsed, and the tiny tree's near-zero branch is collapsed."""
    match = re.search(r"(\d+) collapsed", out)
    with open(os.path.join(folder, "x.treefile")) as f:
        trees = [line for line in f.read().splitlines() if line.strip()]
    if not match or len(trees) != 1:
        return []  # separate topologies write one tree per partition
    collapsed, tree = int(match.group(1)), trees[0]
    taxa = tree.count(",") + 1
    inner = tree.count("(") - 1
    bifurcating = taxa - 2 if family in ROOTED_FAMILIES else taxa - 3
    problems = []
    if inner + collapsed != bifurcating:
        problems.append("%d inner branches written, %d collapsed, %d taxa" % (inner, collapsed, taxa))
    if collapsed == 0 and family not in NOTHING_TO_COLLAPSE:
        problems.append("no branch collapsed")
    return problems


# The log-likelihood of every family's -wsl cell, kept to compare with the plain family's.
LOGL_OF_FAMILY = {}
LOGL_LOCK = threading.Lock()


def keep_logl(folder, family, out):
    logl = report_logl(folder)
    if logl is not None:
        with LOGL_LOCK:
            LOGL_OF_FAMILY[family] = logl
    return []


VALUE_CHECKS = {
    "wsl": [check_site_lh, keep_logl],
    "wslr": [check_site_lh],
    "wslm": [check_site_lh],
    "wslmr": [check_site_lh],
    "wspr": [check_site_prob],
    "wspm": [check_site_prob],
    "wspmr": [check_site_prob],
    "lsbran": [check_ls_lengths],
    "czb": [check_collapsed],
}

# Families whose model nests the plain family's (GTR, the same start tree) with more free
# parameters that the tiny data do use: the fitted log-likelihood is at least the plain one
# and never exactly it (each gains more than a unit on these data).
RICHER_THAN_PLAIN = ("proportional", "equal", "unlinked", "heterotachy", "mixlen", "invfree", "freerate")


def richer_model_problems():
    plain = LOGL_OF_FAMILY.get("plain")
    problems = []
    for family in RICHER_THAN_PLAIN:
        logl = LOGL_OF_FAMILY.get(family)
        if plain is None or logl is None:
            continue
        if not logl > plain + 1e-3:
            problems.append("%s/wsl: log-likelihood %.4f, not above the plain family's %.4f"
                            % (family, logl, plain))
    return problems


def value_problems(folder, family, follow_up, out):
    problems = []
    for check in VALUE_CHECKS.get(follow_up, []):
        try:
            problems += check(folder, family, out)
        except (OSError, ValueError, IndexError, TypeError) as error:
            problems.append("%s: cannot read the values: %s" % (check.__name__, error))
    return problems


# ---------------------------------------------------------------- rescoring identity
# The log-likelihood a done cell reports is that of its written tree under its written model:
# the tree file rescored on the input under the model the run wrote gives it back.
#
# - "fixed": the model with all its values (the report's simulator command for one model, the
#   partition model file for -q and -p, read back with -q so that the lengths in braces are
#   the fixed partition rates; for Lie-Markov models, whose fit has local optima a refit need
#   not find again, the values the checkpoint keeps), the tree's lengths fixed (-blfix). Only the printing is lost:
#   the report's 4 decimals (5e-5) and the six significant digits of the written values.
# - "refit": families that write no model with its values (mixtures, heterotachy, codon, PoMo
#   and tree mixtures) and the families of RESCORED_BY_NAME are rescored under the model name
#   of the report with their values fitted again on the fixed tree, and -Q under its partition file with the partition
#   lengths fitted again (its tree file holds the whole tree's lengths only). Each fit stops
#   when a round gains less than its epsilon (0.01 by default), so the two fits may differ by
#   a few of them.
FIXED_TOLERANCE = 1.5e-4
REFIT_TOLERANCE = 0.05
# The partition options of the families, each with the file it names.
PARTITION_OPTIONS = ("-p", "-q", "-Q", "-S")
# Cells that are done but have no result to rescore, by follow-up, with the reason.
NOT_RESCORED = {
    "mimic": "the simulator copies the alignment's gaps: no tree is fitted",
    "gcf": "concordance factors count the splits of a given tree: no model is fitted",
}
# Families that have no model to rescore under, with the reason.
NOT_RESCORED_FAMILIES = {
    "pathogen": "the Verrin algorithm reports no log-likelihood of its tree",
}
# Families rescored under the model name of the report (refit), not under the model with all
# its values: the values given in -m or -mset must be part of the name, or the refit frees them.
RESCORED_BY_NAME = ("fixedsubst", "fixedselected")


def written_model(folder):
    """The model with its values from the report's simulator command, or None."""
    with open(os.path.join(folder, "x.morvane")) as f:
        match = re.search(r'--kelvar simulated_MSA -t x\.treefile -m "([^"]+)"', f.read())
    return match.group(1) if match else None


def checkpoint_lie_markov_model(folder):
    """A Lie-Markov model with its values from the run's checkpoint (the report writes them to
    four decimals only), or None."""
    try:
        with gzip.open(os.path.join(folder, "x.ckp.gz"), "rt") as f:
            text = f.read()
    except OSError:
        return None
    match = re.search(r"^ModelLieMarkov(\S+):\n model_parameters: ([^\n]+)", text, re.M)
    if not match:
        return None
    return "%s{%s}" % (match.group(1), match.group(2).replace(" ", ""))


def reported_model_name(folder):
    with open(os.path.join(folder, "x.morvane")) as f:
        match = re.search(r"^(?:Mixture model|Model|Linked Model) of substitution: (\S+)", f.read(), re.M)
    return match.group(1) if match else None


def rescore_command(morvane, family, folder):
    """(command, tolerance, mode) rescoring the cell's tree file under its written model."""
    options = FAMILIES[family][0].split()
    base, partition = [], None
    i = 0
    while i < len(options):
        if options[i] in PARTITION_OPTIONS:
            partition = options[i]
            i += 2
        elif options[i] == "-m":
            i += 2
        else:
            base.append(options[i])
            i += 1
    tree = ["-te", "x.treefile"]
    if partition == "-Q":
        return base + ["-Q", "x.best_model.nex"] + tree, REFIT_TOLERANCE, "refit"
    if partition in ("-q", "-p"):
        return base + ["-q", "x.best_model.nex"] + tree + ["-blfix"], FIXED_TOLERANCE, "fixed"
    if partition == "-S":
        return base + ["-S", "x.best_model.nex"] + tree + ["-blfix"], FIXED_TOLERANCE, "fixed"
    model = None if family in RESCORED_BY_NAME else written_model(folder) or checkpoint_lie_markov_model(folder)
    if model:
        return base + ["-m", model] + tree + ["-blfix"], FIXED_TOLERANCE, "fixed"
    model = reported_model_name(folder)
    if model is None:
        return None, 0, "no model name in the report"
    if re.search(r"-m \S*\+T\b", FAMILIES[family][0]):
        model += "+T"  # the report names the model the trees share
    return base + ["-m", model] + tree + ["-blfix"], REFIT_TOLERANCE, "refit"


def rescore_problems(morvane, folder, family, follow_up):
    if follow_up in NOT_RESCORED or family in NOT_RESCORED_FAMILIES:
        return []
    logl = report_logl(folder)
    if logl is None or not os.path.exists(os.path.join(folder, "x.treefile")):
        return ["no log-likelihood or tree file to rescore: list the cell in NOT_RESCORED"]
    options, tolerance, mode = rescore_command(morvane, family, folder)
    if options is None:
        return ["cannot rescore: " + mode]
    command = [morvane] + options + ["-nt", "1", "-seed", "1", "-pre", "rescored"]
    proc = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=120, env=dict(os.environ, OMP_NUM_THREADS="1"))
    rescored = None
    try:
        with open(os.path.join(folder, "rescored.morvane")) as f:
            match = re.search(r"^Log-likelihood of the tree: (\S+)", f.read(), re.M)
        rescored = float(match.group(1)) if match else None
    except OSError:
        pass
    shown = " ".join(options)
    if proc.returncode != 0 or rescored is None:
        errors = [l for l in proc.stdout.decode(errors="replace").splitlines() if l.startswith("ERROR")]
        return ["rescoring (%s) ends with exit %d %s" % (shown, proc.returncode, errors[:1])]
    if abs(rescored - logl) > tolerance:
        return ["reported log-likelihood %.4f, the written tree and model rescore %.4f (%s, %s)"
                % (logl, rescored, mode, shown)]
    return []


def cell_command(morvane, family, follow_up):
    options, _, tree, rooted, trees, fundi, _ = FAMILIES[family]
    extra, _, _, kind, _ = FOLLOW_UPS[follow_up]
    tree_options = {"fixed": tree, "rooted": rooted, "search": ""}[kind]
    extra = extra.format(trees=trees, fundi=fundi, dates=DATES.get(family, "tiny.dates"))
    return [morvane] + options.split() + tree_options.split() + extra.split() + \
        ["-nt", "1", "-seed", "1", "-pre", "x"]


def run_cell(morvane, data_dir, work_dir, family, follow_up):
    """Returns (family, follow_up, problem or None, outcome)."""
    folder = os.path.join(work_dir, family + "." + follow_up)
    os.makedirs(folder)
    for name in FAMILIES[family][1]:
        shutil.copy(os.path.join(data_dir, name), folder)
    command = cell_command(morvane, family, follow_up)
    try:
        proc = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=120,
                              env=dict(os.environ, OMP_NUM_THREADS="1"))
    except subprocess.TimeoutExpired:
        return family, follow_up, "no end within 120 s", "timeout"
    out = proc.stdout.decode(errors="replace")
    err = proc.stderr.decode(errors="replace")
    rc = proc.returncode
    left = glob.glob(os.path.join(folder, "**", "*.tmp"), recursive=True)
    problems = []
    if rc < 0 or rc >= 128:
        problems.append("ended on signal (exit %d)" % rc)
        outcome = "signal"
    elif rc == 0 and (family, follow_up) in DROPPED:
        outcome = "dropped"
        if DROPPED[(family, follow_up)] not in out + err:
            problems.append("exit 0 without the warning '%s'" % DROPPED[(family, follow_up)])
    elif rc == 0:
        outcome = "done"
        _, outputs, line, _, _ = FOLLOW_UPS[follow_up]
        outputs = OUTPUTS.get((family, follow_up), outputs)
        for pattern in outputs:
            path = pattern[1:] if pattern.startswith("/") else "x" + pattern
            if not glob.glob(os.path.join(folder, path)):
                problems.append("exit 0 without " + path)
        if line and line not in out:
            problems.append("exit 0 without the line '%s'" % line)
        if not problems:
            problems += value_problems(folder, family, follow_up, out)
        if not problems:
            problems += rescore_problems(morvane, folder, family, follow_up)
    elif rc == 2:
        outcome = "refused"
        errors = [l for l in (err + "\n" + out).splitlines() if l.startswith("ERROR")]
        names_follow_up = () if family in REFUSED_FAMILIES else FOLLOW_UPS[follow_up][4]
        names_family = FAMILIES[family][6]
        if not errors:
            problems.append("exit 2 without an ERROR line")
        elif (family, follow_up) in REFUSED_WITH:
            if not any(REFUSED_WITH[(family, follow_up)] in l for l in errors):
                problems.append("ERROR is not '%s': %s" % (REFUSED_WITH[(family, follow_up)], errors[0][:200]))
        elif not any((not names_follow_up or any(w in l for w in names_follow_up)) and
                     (not names_family or any(w in l for w in names_family)) for l in errors):
            problems.append("ERROR does not name both options: " + errors[0][:200])
    else:
        outcome = "exit %d" % rc
        problems.append("exit %d" % rc)
    expected = "refused" if (family, follow_up) in REFUSED else \
        "dropped" if (family, follow_up) in DROPPED else "done"
    if not problems and outcome != expected:
        problems.append("%s, expected %s" % (outcome, expected))
    if left:
        problems.append("left " + ", ".join(os.path.relpath(p, folder) for p in left))
    if problems:
        tail = [l for l in err.splitlines() if l.strip()][-3:]
        problems.append("stderr ends: " + " | ".join(tail)[:300])
        return family, follow_up, "; ".join(problems), outcome
    shutil.rmtree(folder, ignore_errors=True)
    return family, follow_up, None, outcome


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("morvane")
    parser.add_argument("data_dir")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only", default="", help="FAMILY or FAMILY/FOLLOWUP")
    parser.add_argument("--keep", action="store_true", help="keep the folders of failed cells")
    args = parser.parse_args()
    only_family, _, only_follow_up = args.only.partition("/")
    cells = [(f, u) for f in FAMILIES for u in FOLLOW_UPS
             if (not only_family or f == only_family) and (not only_follow_up or u == only_follow_up)]
    for key in list(REFUSED) + list(DROPPED) + list(OUTPUTS) + list(EXPECTED_FAILURES) + list(REFUSED_WITH):
        if key[0] not in FAMILIES or key[1] not in FOLLOW_UPS:
            print("table entry names no cell: %s/%s" % key)
            return 1
    work_dir = tempfile.mkdtemp(prefix="followup-matrix.")
    failures = passes_expected_to_fail = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = [pool.submit(run_cell, args.morvane, args.data_dir, work_dir, f, u) for f, u in cells]
        for job in concurrent.futures.as_completed(jobs):
            family, follow_up, problem, outcome = job.result()
            known = EXPECTED_FAILURES.get((family, follow_up))
            if problem and known:
                print("expected failure %s/%s (%s): %s" % (family, follow_up, known, problem[:200]))
            elif problem:
                failures += 1
                print("FAIL %s/%s: %s" % (family, follow_up, problem))
                print("     " + " ".join(cell_command("morvane", family, follow_up)[1:]))
            elif known:
                passes_expected_to_fail += 1
                print("PASSES %s/%s, listed as an expected failure (%s): remove the entry"
                      % (family, follow_up, known))
    for problem in richer_model_problems():
        failures += 1
        print("FAIL " + problem)
    if not args.keep or not (failures or passes_expected_to_fail):
        shutil.rmtree(work_dir, ignore_errors=True)
    else:
        print("cells kept in " + work_dir)
    print("%d cells, %d failed, %d listed as expected failures pass"
          % (len(cells), failures, passes_expected_to_fail))
    return 1 if failures or passes_expected_to_fail else 0


if __name__ == "__main__":
    sys.exit(main())
