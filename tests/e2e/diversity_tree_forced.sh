# Diversity sets on an unrooted tree that must hold given taxa (-if, -o), or that weigh taxa
# (-e with -scale), and the measures of user sets; each value below is worked out by hand on
# the tree's branches.
source "$MORVANE_E2E_LIB"
echo "((a:1,b:2):3,(c:4,d:1.5):1,(e:2,f:5):2);" > un.tree
printf "a\nd\n" > init.txt
printf "0.5\nd 10\n" > weights.txt

# a (1 + 3) and d (1.5 + 1) forced; f adds the longest branch left, 5 + 2
run "$MORVANE" un.tree -k 3 -if init.txt
expect_rc 0 "initial taxa"
expect_out "2 initial taxa"
expect_in_file un.tree.zur "Initial taxa file: init.txt"
expect_in_file un.tree.zur "For k = 3 the optimal PD score is 13.5"

# c (4 + 1) forced, then f (5 + 2) and b (2 + 3)
run "$MORVANE" un.tree -k 3 -o c -pre root
expect_rc 0 "root taxon"
expect_out "Running PD algorithm on ROOTED tree..."
expect_in_file root.zur "For k = 3 the optimal PD score is 17"

# halved branches, d weighs 0.5 x 10: d 0.75 + 5 + 0.5, f 2.5 + 1, b 1 + 1.5
run "$MORVANE" un.tree -k 3 -e weights.txt -scale 0.5 -pre weights
expect_rc 0 "weights"
expect_out "Rescaling branch lengths with 0.5"
expect_in_file weights.zur "For k = 3 the optimal PD score is 12.25"

# user sets with -k 0: {a,c} spans 1 + 3 + 1 + 4, {b,e,f} 2 + 3 + 2 + 5 + 2, {d} nothing;
# the others of {a,c} span 16.5 of the 21.5; {a,c,d} (areas 1 and 3) span 10.5
printf "2 a c\n3 b e f\n1 d\n" > sets.txt
run "$MORVANE" un.tree -ts sets.txt -k 0 -excl -endem -compl 1,3 -pre user
expect_rc 0 "user sets"
expect_out "Computing PD score for user-defined set of taxa..."
expect_in_file user.zur "Type of analysis: PD/SD of user sets (sets.txt)"
expect_in_file user.zur "Name     PD   excl.-PD   PD-Endem.   PD-Compl. given area 1,3"
expect_in_file user.zur "1         9        5        5         0"
expect_in_file user.zur "2        14       11       11        11"
expect_in_file user.zur "Set 3 has PD score of 0"

run "$MORVANE" un.tree -k 3 -o nosuch -pre bad
expect_rc 2 "unknown root"
expect_err "Root taxon not found: nosuch"
expect_no_file bad.zur
finish
