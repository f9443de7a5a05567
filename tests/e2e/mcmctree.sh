# The export for MCMCTree end to end: a rooted user tree gives the gradient and Hessian file,
# the control file, the dummy alignment and the report section; an unrooted one drops the mode.
source "$MORVANE_E2E_LIB"

cp "$MORVANE_TEST_DATA/paml_brown.phy" brown.phy
echo "(((Human:0.05,Chimpanzee:0.07):0.03,Gorilla:0.07):0.05,(Orangutan:0.2,Gibbon:0.3):0.05);" > rooted.nwk
run "$MORVANE" -s brown.phy -m JC -te rooted.nwk --dating mcmctree -pre m
expect_rc 0 "export for MCMCTree"
expect_out "--- Generating the gradients and the Hessian for MCMCTree ---"
expect_out "--- Completed the gradients and the Hessian generation ---"
expect_out "Gradients and Hessians written to: m.mcmctree.hessian"
expect_out "Ctl file for MCMCTree written to: m.mcmctree.ctl"
for f in m.rooted.nwk m.mcmctree.hessian m.mcmctree.ctl m.dummy.phy; do expect_file "$f"; done

# the block: count, tree, lengths, gradient, "Hessian " and a symmetric matrix of one row per
# branch; the tree is written from the node that carried the root (the cherry's parent side)
python3 - <<'PY' || fail "hessian file layout"
lines = open("m.mcmctree.hessian").read().split("\n")
assert lines[0] == "" and lines[1] == "5" and lines[2] == "", lines[:3]
tree = lines[3]
assert tree.endswith(";") and tree.count(":") == 7, tree
lengths = [float(x) for x in lines[5].split()]
gradient = [float(x) for x in lines[7].split()]
assert lines[8] == lines[9] == "" and lines[10] == "Hessian ", lines[8:11]
rows = [[float(x) for x in l.split()] for l in lines[11:18]]
assert len(lengths) == len(gradient) == 7 and all(len(r) == 7 for r in rows)
assert lines[18:] == [""], lines[18:]
for j in range(7):
    assert rows[j][j] < 0
    for k in range(7):
        assert rows[j][k] == rows[k][j]
# at the maximum-likelihood lengths a Newton step is tiny
for j in range(7):
    assert abs(gradient[j] / rows[j][j]) < 1e-3 * max(lengths[j], 1e-3), (j, gradient[j], rows[j][j])
PY

cat > expected.ctl <<'CTL'
seed = -1
seqfile = c.dummy.phy  * A dummy alignment only allow to run MCMCtree
treefile = c.rooted.nwk  * Rooted newick tree with annotated fossil/tip dates
mcmcfile = c.mcmctree.log  * MCMC log of parameters that can be examined in Tracer
outfile = c.mcmctree.out  * Output of the summerized results of MCMCtree
ckpfile = c.mcmctree.ckp  * Checkpoint file of MCMCtree
hessianfile = c.mcmctree.hessian  * File with gradient and hessian matrix


checkpoint = 1 * 0: nothing; 1 : save; 2: resume
ndata = 1 * number of partitions
seqtype = 0    * 0 : nucleotides; 1: codons; 2: AAs (not required if the approximate likelihood method is used)
usedata = 2    * 0: sampling from priors with no data; 1: exact slow likelihood; 2: approximate likelihood
clock = 2     * 1: global clock with equal rates; 2: independent rates; 3: correlated rates
RootAge = <1.0  * safe constraint on root age, used if no fossil for root.

BDparas = 2,1,0.1    * birth rate, death rate, sampling priors for sampling times
finetune = 1: 0.1  0.1  0.1  0.01 .5  * auto (0 or 1) : times, musigma2, rates, mixing, paras, FossilErr
print = 1  * 1: normal output; 2: verbose output

*** These parameters are used for multi-loci partitioned data (ndata > 1), see the MCMCtree manual (PAML documentation)

rgene_gamma = 2 2     * alpha and beta parameter of Dirichlet-gamma prior for mean rate across loci for clock=2 or 3
sigma2_gamma = 1 10   * alpha and beta parameter of Dirichlet-gamma prior for rate variance across loci for clock=2 or 3

*** These parameters control the MCMC run

burnin = 100
sampfreq = 2
nsample = 50

***  Note: Total number of MCMC iterations will be burnin + (sampfreq * nsample)

***  Following parameters only needed to run MCMCtree with exact likelihood (usedata = 1), no need to change anything for approximate likelihood (usedata = 2)

model = 0      * 0:JC69, 1:K80, 2:F81, 3:F84, 4:HKY85
alpha = 0      * 0: No rate heterogeneity across sites; otherwise: initial alpha parameter of the Gamma distribution
ncatG = 0      * Number of rate categories for the discrete Gamma distribution

cleandata = 0  * remove sites with ambiguity data (1:yes, 0:no)?

kappa_gamma = 6 2      * gamma prior for kappa of the HKY model
alpha_gamma = 1 1       * alpha and beta parameter of Gamma distribution for heterogeneous rates across sites

CTL
run "$MORVANE" -s brown.phy -m JC -te rooted.nwk --dating mcmctree --mcmc-clock IND --mcmc-bds 2,1,0.1 \
  --mcmc-iter 100,2,50 -pre c
expect_rc 0 "export with MCMC settings"
cmp -s expected.ctl c.mcmctree.ctl || fail "control file: $(diff expected.ctl c.mcmctree.ctl | head -5)"
printf '   5   1\nHuman              A\nChimpanzee              A\nGorilla              A\nOrangutan              A\nGibbon              A\n\n' > expected.phy
cmp -s expected.phy c.dummy.phy || fail "dummy alignment: $(cat c.dummy.phy)"
expect_in_file c.morvane "MCMCTREE COMMAND"
expect_in_file c.morvane "Command for MCMCTree: mcmctree c.mcmctree.ctl"
expect_in_file c.morvane "You can find the tree file at: rooted.nwk"

# partitions with their own branch lengths: one block, one data set and one dummy block each
printf '#nexus\nbegin sets;\n charset a = 1-400;\n charset b = 401-895;\nend;\n' > part.nex
run "$MORVANE" -s brown.phy -m JC -Q part.nex -te rooted.nwk --dating mcmctree -pre q
expect_rc 0 "export of partitions with separate lengths"
[ "$(grep -c '^Hessian $' q.mcmctree.hessian)" -eq 2 ] || fail "two Hessian blocks expected"
expect_in_file q.mcmctree.ctl "ndata = 2 * number of partitions"
[ "$(grep -c '^   5   1$' q.dummy.phy)" -eq 2 ] || fail "two dummy blocks expected"

# an unrooted user tree: the mode is dropped with a warning, no export
echo "((Human:0.05,Chimpanzee:0.07):0.03,Gorilla:0.07,(Orangutan:0.2,Gibbon:0.3):0.05);" > unrooted.nwk
run "$MORVANE" -s brown.phy -m JC -te unrooted.nwk --dating mcmctree -pre u
expect_rc 0 "unrooted tree"
expect_out "Ignore '--dating mcmctree' flag since the input tree is unrooted"
expect_no_file u.mcmctree.hessian

# one branch length per class gives a branch no single gradient entry: refused before the fit
for model in "GTR+H2" "GTR+R2 -mixlen 2"; do
  run "$MORVANE" -s brown.phy -m $model -te rooted.nwk --dating mcmctree -pre h
  expect_rc 2 "-m $model"
  expect_err "ERROR: --dating mcmctree does not work with one branch length per class (+H or -mixlen)"
  grep -q "Optimal log-likelihood" <<<"$OUT" && fail "-m $model: the model was fitted before the refusal"
  expect_no_file h.mcmctree.hessian
done

finish
