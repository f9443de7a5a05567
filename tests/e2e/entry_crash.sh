# A program started by a double click asks for its command line and waits for Return before it
# ends; a fatal signal during that wait writes the crash banner into the log and the process
# dies by the signal.
source "$MORVANE_E2E_LIB"
printf '2 4\nA ACGT\nB ACGA\n' >aln.phy
ln -s "$MORVANE" myClickTool

mkfifo keys
exec 3<>keys             # kept open: the program waits instead of meeting end of input
echo "n" >&3             # no interactive parameters: the real command line is used
./myClickTool -s aln.phy <keys >out.txt 2>err.txt &
PID=$!
for _ in $(seq 600); do  # wait until the program waits for Return
    grep -qF "press [return] to finish: " out.txt 2>/dev/null && break
    kill -0 $PID 2>/dev/null || break
    sleep 0.1
done
expect_in_file out.txt "do you want to enter commandline parameters: [y]es, [n]o: "
expect_in_file out.txt "press [return] to finish: "
kill -SEGV $PID
wait $PID
RC=$?
exec 3>&-
[ "$RC" -eq $((128 + 11)) ] || fail "exit status $RC, expected death by SIGSEGV ($((128 + 11)))"
expect_in_file aln.phy.log "ERROR: There must be at least 3 sequences"
expect_in_file aln.phy.log "ERROR: *** Morvane CRASHES WITH SIGNAL SEGMENTATION FAULT"
expect_in_file aln.phy.log "ERROR: ***    Log file: aln.phy.log"
expect_in_file aln.phy.log "ERROR: ***    Alignment files (if possible)"
expect_in_file err.txt "ERROR: *** Morvane CRASHES WITH SIGNAL SEGMENTATION FAULT"
finish
