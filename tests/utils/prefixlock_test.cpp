// The output prefix's lock file: what counts as a lock file that a run may take, and which
// prefixes name files at all.
#include "utils/prefixlock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "scratch_folder.h"

// Adds nothing to the fixture it derives from; it gives the lock file tests a suite name of their
// own.
class PrefixLockFile : public ScratchFolderTest {};

// Whatever stands at the lock's name, a lock that is taken writes this process's id and is
// removed on release; anything that is not a lock file is left exactly as it was.
TEST_F(PrefixLockFile, OnlyARegularFileHoldingAProcessIdIsTaken) {
    // Both paths are captured by reference in the table's lambdas, so they must be declared before
    // it and outlive the loop that runs it.
    const std::string lock = path("run.lock");
    const std::string other = path("other.txt");
    const struct {
        const char *what;
        std::function<void()> make;
        LockOutcome expected;
    } cases[] = {
        {"no file", [] {}, LockOutcome::held},
        {"empty file", [&] { write_raw(lock, ""); }, LockOutcome::held},
        {"stale lock of a dead process", [&] { write_raw(lock, "999999999\n"); }, LockOutcome::held},
        {"id without a line end", [&] { write_raw(lock, "12"); }, LockOutcome::held},
        {"folder", [&] { mkdir(lock.c_str(), 0755); }, LockOutcome::not_a_lock_file},
        {"FIFO", [&] { mkfifo(lock.c_str(), 0644); }, LockOutcome::not_a_lock_file},
        {"link to a file", [&] { write_raw(other, "data\n"); symlink(other.c_str(), lock.c_str()); },
         LockOutcome::not_a_lock_file},
        {"link to nothing", [&] { symlink(other.c_str(), lock.c_str()); }, LockOutcome::not_a_lock_file},
        {"second name of a file", [&] { write_raw(other, "7\n"); link(other.c_str(), lock.c_str()); },
         LockOutcome::not_a_lock_file},
        {"file of other text", [&] { write_raw(lock, "my notes\n"); }, LockOutcome::not_a_lock_file},
        {"id followed by more", [&] { write_raw(lock, "12\n34\n"); }, LockOutcome::not_a_lock_file},
        {"long run of digits", [&] { write_raw(lock, std::string(40, '1')); }, LockOutcome::not_a_lock_file},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.what);
        // Each case starts with both names free. remove_all also takes a folder left by the case
        // before, and it removes a link itself rather than the file behind it.
        std::filesystem::remove_all(lock);
        std::filesystem::remove_all(other);
        one.make();
        struct stat before {};
        // lstat looks at the name itself and does not follow a link, so the link to nothing still
        // counts as existing, and a link swapped for a plain file would show up below.
        const bool existed = lstat(lock.c_str(), &before) == 0;
        const std::string other_text = read_raw(other);
        PrefixLock taken;
        // Starts at a value no case expects, so the 0 checked below must have been written by
        // acquire, on refusal as well as on success.
        pid_t holder = -1;
        EXPECT_EQ(taken.acquire(lock, holder), one.expected);
        EXPECT_EQ(holder, 0);
        EXPECT_EQ(read_raw(other), other_text) << "the lock wrote through to another file";
        if (one.expected == LockOutcome::held) {
            EXPECT_TRUE(taken.held());
            EXPECT_EQ(read_raw(lock), std::to_string(getpid()) + "\n");
            // Released by an explicit call, while the object still lives, so that the next line
            // tests release and not the destructor.
            taken.release();
            EXPECT_FALSE(std::filesystem::exists(lock));
            continue;
        }
        EXPECT_FALSE(taken.held());
        struct stat after {};
        // An assertion that ends the test, because the comparisons below would otherwise read a
        // struct that lstat never filled.
        ASSERT_EQ(lstat(lock.c_str(), &after), 0) << "the name was removed";
        EXPECT_TRUE(existed);
        EXPECT_EQ(after.st_ino, before.st_ino);
        // The mode holds the file type as well as the permission bits, so a folder or FIFO
        // replaced by a regular file fails here.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

// What counts is the part after the last slash: it must not be empty, "." or "..". So "a/..b"
// passes, as "..b" is an ordinary name, while "out/.." and "out/" fail.
TEST(OutputPrefix, NeedsAFileNameAfterItsFolder) {
    const struct {
        const char *prefix;
        bool names_files;
    } cases[] = {
        {"run", true},     {"out/run", true}, {"./run", true},   {"../run", true}, {".run", true},
        {"run.", true},    {"a/..b", true},   {"/tmp/x", true},  {"", false},      {".", false},
        {"..", false},     {"out/", false},   {"out/.", false},  {"out/..", false}, {"/", false},
        {"a//", false},
    };
    for (const auto &one : cases)
        EXPECT_EQ(output_prefix_has_file_name(one.prefix), one.names_files) << "'" << one.prefix << "'";
}
