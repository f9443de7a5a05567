#!/usr/bin/env python3
"""Splits a CPU profile of a search (perf record -e cpu-clock -g or --call-graph dwarf of
search_bench) into the likelihood kernels and the rest, per stage of the search.

Usage: perf script -i perf.data | python3 bench/search_profile.py [--top N] [--main]

--main keeps only the samples of the search's own thread (the first thread of the profile):
its shares are those of the wall time, while the samples of all threads are shares of the CPU
time, where a team's threads waiting for work count too.

A sample belongs to the kernels when its innermost frame is one of the partial-likelihood,
branch or derivative kernels (or the vector maths and packet loops inlined into them), to the
start-tree parsimony when the embedded library's or the own parsimony code is on its stack,
and to the threading runtime when its innermost frame is in libgomp or the operating system.
The stage is the outermost search operation on the stack.
"""
import collections
import re
import sys

KERNEL = re.compile(
    r"computeSharedPartialLikelihood|computeLikelihoodDervSIMD|computeLikelihoodBufferSIMD|"
    r"computeSharedLikelihoodBranch|computeLikelihoodFromBufferSIMD|computeLikelihoodBranch|"
    r"computePartialInfo|fillDervFactors|computeBounds|vectormath|kernel_partial::|kernel_derv::|"
    r"kernel_branch::|kernel_rescale::|run_packets|computeTraversalInfo<|computePartialLikelihood|dotProduct")
PARSIMONY = re.compile(r"ellComputeRandomizedStepwiseAddition|computeParsimonyTree|computeParsimony|"
                       r"Parsimony|fitch|Sankoff")
RUNTIME_DSO = re.compile(r"libgomp|\[kernel|vmlinux|\[unknown\]")
# the stages of the initial pool, then those of the iterations; the first that matches a frame
POOL_STAGES = [
    ("pool: start trees", r"computeELLParsimonyTree|ellComputeRandomized|computeParsimonyTree"),
    ("pool: evaluate start trees", r"MorvaneTree::optimizeBranches"),
]
LOOP_STAGES = [
    ("iterations: perturbation", r"doTreePerturbation"),
    ("iterations: NNI search", r"doNNISearch"),
    ("iterations: pool update", r"addTreeToCandidateSet|computeSplitOccurences"),
    ("iterations: result tree", r"printBestCandidateTree|printResultTree"),
    ("iterations: checkpoint", r"saveCheckpoint|Checkpoint::dump"),
]
STAGE_ORDER = (["initial tree and model"] + [s for s, _ in POOL_STAGES] + ["pool: climb start trees"] +
               [s for s, _ in LOOP_STAGES] + ["search: other", "outside the search"])
POOL_RES = [(name, re.compile(pattern)) for name, pattern in POOL_STAGES]
LOOP_RES = [(name, re.compile(pattern)) for name, pattern in LOOP_STAGES]


def samples(stream):
    """(thread id, frames) per sample; the id is the second field of perf script's header line."""
    frames = []
    tid = None
    for line in stream:
        line = line.rstrip("\n")
        if not line.strip():
            if frames:
                yield tid, frames
            frames = []
        elif line.startswith((" ", "\t")):
            parts = line.strip().split(None, 1)
            frames.append(parts[1] if len(parts) > 1 else parts[0])
        else:
            fields = line.split()
            tid = fields[1] if len(fields) > 1 else None
    if frames:
        yield tid, frames


def stage_of(frames):
    def on_stack(regex):
        return any(regex.search(f) for f in frames)

    if any("initCandidateTreeSet" in f for f in frames):
        for name, regex in POOL_RES:
            if on_stack(regex):
                return name
        return "pool: climb start trees"
    if any("doTreeSearch" in f for f in frames):
        for name, regex in LOOP_RES:
            if on_stack(regex):
                return name
        return "search: other"
    if any(re.search(r"computeInitialTree|initializeModel|ensureModelParametersAreSet|initializeELL", f)
           for f in frames):
        return "initial tree and model"
    return "outside the search"


def innermost_function(frames):
    """The frames of the innermost real function: the inlined frames perf lists before it,
    and the function itself."""
    chain = []
    for frame in frames:
        chain.append(frame)
        if "(inlined)" not in frame:
            break
    return chain


def kind_of(frames):
    chain = innermost_function(frames)
    if any(KERNEL.search(f) for f in chain):
        return "kernels"
    if any(PARSIMONY.search(f) for f in frames):
        return "parsimony"
    if RUNTIME_DSO.search(chain[-1]):
        return "runtime/system"
    return "rest"


def main():
    top = 12
    main_only = False
    args = sys.argv[1:]
    while args:
        if args[0] == "--top" and len(args) > 1:
            top = int(args[1])
            args = args[2:]
        elif args[0] == "--main":
            main_only = True
            args = args[1:]
        else:
            sys.exit("usage: search_profile.py [--top N] [--main]")
    main_tid = None
    total = 0
    by_stage = collections.Counter()
    by_stage_kind = collections.Counter()
    by_kind = collections.Counter()
    rest_leaf = collections.Counter()
    for tid, frames in samples(sys.stdin):
        if main_tid is None:
            main_tid = tid
        if main_only and tid != main_tid:
            continue
        total += 1
        stage, kind = stage_of(frames), kind_of(frames)
        by_stage[stage] += 1
        by_kind[kind] += 1
        by_stage_kind[(stage, kind)] += 1
        if kind == "rest":
            leaf = re.sub(r"\+0x[0-9a-f]+ ", " ", innermost_function(frames)[-1])
            rest_leaf[(stage, leaf[:110])] += 1
    if total == 0:
        print("no samples")
        return
    kinds = ["kernels", "parsimony", "runtime/system", "rest"]
    print("%-30s %7s" % ("stage", "share") + "".join(" %15s" % k for k in kinds))
    for stage in STAGE_ORDER:
        if by_stage[stage] == 0:
            continue
        row = "%-30s %6.1f%%" % (stage, 100.0 * by_stage[stage] / total)
        row += "".join(" %14.1f%%" % (100.0 * by_stage_kind[(stage, k)] / total) for k in kinds)
        print(row)
    print("%-30s %6.1f%%" % ("whole run", 100.0) + "".join(" %14.1f%%" % (100.0 * by_kind[k] / total) for k in kinds))
    print("\nlargest costs outside the kernels and the parsimony (share of the whole run):")
    for (stage, leaf), count in rest_leaf.most_common(top):
        print("  %5.1f%%  %-28s %s" % (100.0 * count / total, stage, leaf))


if __name__ == "__main__":
    main()
