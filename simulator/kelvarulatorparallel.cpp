// Several threads simulating one alignment, each over its own contiguous segment of sites, and
// the two ways their output reaches the file: IM (one shared file written at computed byte
// positions by a writer thread that drains a cache of formatted chunks) and EM (one file per
// thread, joined afterwards unless the user keeps them apart).
#include "simulator/kelvarulator.h"

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "alignment/alignment.h"
#include "model/modelsubst.h"
#include "simulator/kelvarsettings.h"
#include "tree/search/morvanetree.h"
#include "tree/plain/node.h"
#include "utils/gzstream.h"
#include "utils/outputfile.h"
#include "utils/params.h"
#include "utils/tools.h"

namespace {

// Preorder walk. Neighbours link both ways, so dad is what keeps the recursion from turning back.
void collect_nodes(Node *node, Node *dad, std::vector<Node *> &nodes) {
    nodes.push_back(node);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            collect_nodes(nei->node, node, nodes);
}

// Writes a full cache slot at its position and frees it for its producer.
void write_slot(SequenceChunkStr &entry, std::ostream &out) {
    // The slot is marked free only after its bytes are handed to the stream. The release store
    // pairs with the acquire load in cacheSeqChunkStr, so the producer cannot overwrite text that
    // is still being written.
    out.seekp(entry.pos);
    out.write(entry.chunk_str.data(), static_cast<std::streamsize>(entry.chunk_str.size()));
    entry.state.store(0, std::memory_order_release);
}

// Fills parent links and depths downwards. The depth of the starting node is read but not set, so
// it is the base for the others.
void set_parents(Node *node, Node *dad) {
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad) {
            nei->node->sequence->parent_node = node;
            nei->node->sequence->depth = node->sequence->depth + 1;
            set_parents(nei->node, node);
        }
}

bool has_branch_model(Node *node, Node *dad) {
    for (Neighbor *nei : node->neighbors) {
        if (nei->node == dad)
            continue;
        if (nei->attributes.count("model") || has_branch_model(nei->node, node))
            return true;
    }
    return false;
}

// Closes a stream written through std::ofstream or ogzstream; false when anything failed.
bool close_stream(std::ostream *stream) {
    // The state is taken before closing, then checked again afterwards, because buffered data may
    // fail to reach the disk only at the close.
    bool ok = static_cast<bool>(*stream);
    if (auto *gz = dynamic_cast<ogzstream *>(stream)) {
        gz->close();
        ok = ok && !gz->bad();
    } else if (auto *file = dynamic_cast<std::ofstream *>(stream)) {
        file->close();
        ok = ok && !file->fail();
    }
    return ok;
}

// Opening can fail without an error here; the caller has to test the stream.
std::unique_ptr<std::ostream> open_stream(const std::string &path, bool compress) {
    if (compress)
        return std::unique_ptr<std::ostream>(new ogzstream(path.c_str()));
    return std::unique_ptr<std::ostream>(new std::ofstream(path.c_str(), std::ios::binary));
}

} // namespace

// Settles the team size and how many of its members simulate. A request for 8 threads with 5
// random streams and 3 sites ends at 3 or fewer. The counts have to be fixed before chunks,
// segments or the cache are laid out, since those are sized by num_simulating_threads.
void Kelvarulator::initThreadCounts(int requested, int sequence_length, bool store_seq_at_cache) {
    int threads = requested > 1 ? requested : 1;
    // every thread needs a random stream of its own; the global one is not shared
    threads = std::min(threads, static_cast<int>(rstream_vec.size()));
    // a segment must hold at least one site
    threads = std::min(threads, std::max(1, sequence_length));
    // With no random streams the minimum above is 0, which falls back to one thread.
    if (threads < 1)
        threads = 1;
    // the team OpenMP really gives (a thread limit, or a call from inside a parallel region,
    // gives fewer): a missing writer or segment thread would hang or lose sites
    if (threads > 1) {
        int granted = 1;
#pragma omp parallel num_threads(threads)
        {
#pragma omp single
            // One member records the team size; the barrier at the end of the region makes the
            // value visible before it is used.
            granted = omp_get_num_threads();
        }
        threads = granted;
    }
    num_threads = num_simulating_threads = threads;
    bool im = settings->kelvar_openmp_alg == 0;
    // In IM the last thread becomes the writer when rows are stored during the walk: 4 threads
    // give 3 simulating ones and a writer. In the other cases each thread simulates.
    if (im && num_threads > 1 && store_seq_at_cache) {
        num_simulating_threads = num_threads - 1;
        // the writer only pays off when it leaves a simulating thread beside it
        if (num_simulating_threads > sequence_length)
            num_simulating_threads = std::max(1, sequence_length);
    }
    // The writer stops when this count reaches num_simulating_threads, so a count left from an
    // earlier alignment would end its loop too soon.
    num_threads_done_simulation.store(0);
}

// The last simulating thread takes the remainder: 10 sites over 3 threads give lengths 3, 3 and 10
// - 2 * 3 = 4.
int Kelvarulator::segmentLength(int thread_id, int sequence_length, int default_segment_length) const {
    if (thread_id >= num_simulating_threads - 1)
        return sequence_length - (num_simulating_threads - 1) * default_segment_length;
    return default_segment_length;
}

// Slices a node's single sequence into one chunk per simulating thread. A node that already has
// that many chunks is left alone, so a second call does nothing.
void Kelvarulator::separateSeqIntoChunks(Node *node) {
    std::vector<std::vector<uint16_t>> &chunks = node->sequence->sequence_chunks;
    if (static_cast<int>(chunks.size()) == num_simulating_threads)
        return;
    // A copy is needed because the assign below destroys the chunk that the slices are taken from.
    std::vector<uint16_t> root_seq = chunks.at(0);
    ASSERT(root_seq.size() == static_cast<size_t>(expected_num_sites));
    chunks.assign(num_simulating_threads, std::vector<uint16_t>());
    // This is the same integer division that gives default_segment_length in simulateSeqsParallel.
    // Chunk borders and segment borders must agree, or a thread would pair states with the wrong
    // site indexes.
    int d = expected_num_sites / num_simulating_threads;
    for (int i = 0; i < num_simulating_threads; i++) {
        auto begin = root_seq.begin() + static_cast<size_t>(i) * d;
        auto end = i == num_simulating_threads - 1 ? root_seq.end() : begin + d;
        chunks[i].assign(begin, end);
    }
}

// Joins the chunks in thread order, which is site order, into chunk 0 and drops the rest.
void Kelvarulator::mergeChunks(Node *node) {
    std::vector<std::vector<uint16_t>> &chunks = node->sequence->sequence_chunks;
    if (chunks.size() == 1)
        return;
    if (chunks.empty()) {
        // A node without chunks ends with one empty chunk, so reading chunk 0 afterwards is valid.
        chunks.resize(1);
        return;
    }
    size_t total = 0;
    for (const std::vector<uint16_t> &chunk : chunks)
        total += chunk.size();
    chunks[0].reserve(total);
    for (size_t i = 1; i < chunks.size(); i++)
        chunks[0].insert(chunks[0].end(), chunks[i].begin(), chunks[i].end());
    chunks.resize(1);
}

// A null node means the whole tree from its root. Inner nodes are passed over unless their
// sequences are to be written, since simulateSegment has by then released their states.
void Kelvarulator::mergeChunksAllNodes(Node *node, Node *dad) {
    if (!node) {
        node = tree->root;
        dad = nullptr;
    }
    if (node->isLeaf() || settings->kelvar_write_internal_sequences)
        mergeChunks(node);
    for (Neighbor *nei : node->neighbors)
        if (nei->node != dad)
            mergeChunksAllNodes(nei->node, node);
}

// Sets how many formatted rows a thread may have waiting for the writer. With 10 leaves and a
// limit of 0.25 that is ceil(2.5) = 3 slots; a limit of 0 means twice the number of simulating
// threads.
void Kelvarulator::sizeChunkCache(int num_leaves, double mem_limit) {
    cache_size_per_thread =
        mem_limit != 0 ? static_cast<int>(std::ceil(num_leaves * mem_limit)) : 2 * num_simulating_threads;
    // A thread without a slot of its own would have nowhere to put its text, so one is the
    // minimum.
    if (cache_size_per_thread < 1)
        cache_size_per_thread = 1;
    seq_str_cache.clear();
    seq_str_cache.resize(static_cast<size_t>(cache_size_per_thread) * num_simulating_threads);
    cache_start_indexes.resize(num_simulating_threads);
    // Thread t owns the slots from t * cache_size_per_thread up to the start of the next thread's
    // range.
    for (int i = 0; i < num_simulating_threads; i++)
        cache_start_indexes[i] = i * cache_size_per_thread;
}

// Hands one piece of a row to the writer. Only the owning thread fills its slots, so two producers
// never compete for one and no lock is needed. The call waits while all its slots are full, which
// bounds the memory held by the cache.
void Kelvarulator::cacheSeqChunkStr(int64_t pos, const std::string &chunk_str, int thread_id) {
    int first = cache_start_indexes[thread_id];
    int slot = first;
    // spins while the writer has not yet emptied any slot of this thread
    while (seq_str_cache[slot].state.load(std::memory_order_acquire) != 0) {
        if (++slot == first + cache_size_per_thread) {
            slot = first;
            std::this_thread::yield();
        }
    }
    SequenceChunkStr &entry = seq_str_cache[slot];
    entry.pos = pos;
    entry.chunk_str = chunk_str;
    // Position and text must be complete before the state says full; the release store publishes
    // them to the writer's acquire load.
    entry.state.store(1, std::memory_order_release);
}

// One pass of the writer, taking at most one full slot from each thread so that a fast producer
// does not hold up the others. A result of 0 tells the caller that nothing was waiting.
int Kelvarulator::writeSeqChunkFromCache(std::ostream &out) {
    int written = 0;
    for (int t = 0; t < num_simulating_threads; t++)
        for (int slot = cache_start_indexes[t]; slot < cache_start_indexes[t] + cache_size_per_thread; slot++) {
            SequenceChunkStr &entry = seq_str_cache[slot];
            if (entry.state.load(std::memory_order_acquire) != 1)
                continue;
            write_slot(entry, out);
            written++;
            break;
        }
    return written;
}

// Final sweep over all slots, for use once the producers have finished; unlike the pass above it
// does not stop at the first full slot of a thread.
int Kelvarulator::writeAllSeqChunkFromCache(std::ostream &out) {
    int written = 0;
    for (SequenceChunkStr &entry : seq_str_cache) {
        if (entry.state.load(std::memory_order_acquire) == 1) {
            write_slot(entry, out);
            written++;
        }
    }
    return written;
}

// Prepares the numbers from which a thread computes where its piece of a row belongs. This works
// because each row has the same byte length, and it must run before the threads start since they
// read these values without locking.
void Kelvarulator::buildContinousIdsForTree(int output_format, int num_columns) {
    std::vector<Node *> leaves;
    collectLeaves(tree->root, nullptr, leaves);
    // Ids that belong to no leaf keep -1; a leaf gets its row number in walk order.
    node_id_to_continuous_id.assign(tree->nodeNum + 1, -1);
    for (size_t row = 0; row < leaves.size(); row++) {
        int id = leaves[row]->id;
        if (id >= static_cast<int>(node_id_to_continuous_id.size()))
            node_id_to_continuous_id.resize(id + 1, -1);
        node_id_to_continuous_id[id] = static_cast<int>(row);
    }
    starting_pos = 0;
    // The size of the PHYLIP header in bytes: 5 leaves and 100 columns give "5 100" and a newline,
    // so rows start at byte 6. The header written in simulateSeqsParallel must match this text
    // exactly.
    if (output_format != IN_FASTA)
        starting_pos = static_cast<int64_t>(
            (convertIntToString(static_cast<int>(leaves.size())) + " " + convertIntToString(num_columns) + "\n")
                .size());
    seq_name_length = max_length_taxa_name + (output_format == IN_FASTA ? 1 : 0);
    // The extra byte is the newline. A name width of 10 and 100 columns give 111 bytes per row, or
    // 112 in FASTA with its longer name field.
    output_line_length = seq_name_length + num_columns + 1;
}

// Splits the rows for the join, the last thread taking the remainder: 10 lines over 4 threads give
// 2, 2, 2 and 4, starting at 0, 2, 4 and 6.
void Kelvarulator::mergeRowRange(int lines, int threads, int thread_id, int &first_line, int &count) {
    int per_thread = lines / threads;
    first_line = thread_id * per_thread;
    count = thread_id == threads - 1 ? lines - thread_id * per_thread : per_thread;
}

// Puts the thread number, counted from 1, before the extension. With compression on, "out.phy.gz"
// becomes "out_1.phy.gz" for thread 0 when files stay apart, and "out_1.phy" when they are joined.
std::string Kelvarulator::threadFilePath(const std::string &output_filepath, int thread_id) const {
    std::string name = output_filepath;
    auto strip = [&name](const std::string &suffix) {
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            name.resize(name.size() - suffix.size());
            return suffix;
        }
        return std::string();
    };
    // The compression suffix comes last in the name, so it has to be removed before the format
    // extension can be recognised.
    std::string gz = settings->do_compression ? strip(".gz") : std::string();
    std::string extension = strip(settings->aln_output_format == IN_FASTA ? ".fa" : ".phy");
    // only files left apart are the user's output; files to be joined stay plain text
    if (!settings->no_merge)
        gz.clear();
    return name + "_" + convertIntToString(thread_id + 1) + extension + gz;
}

// Besides the model conditions, the root must already hold one chunk of expected_num_sites states,
// because that is what separateSeqIntoChunks cuts up.
bool Kelvarulator::parallelSafe() const {
    // insertions and deletions change the length along the tree, predefined mutations and
    // branch models act on the whole sequence of a branch; internal sequences are written by
    // the one-thread writer
    return !indelsOn() && site_locked_vec.empty() && !has_branch_model(tree->root, nullptr) &&
           !settings->kelvar_write_internal_sequences &&
           tree->root->sequence->sequence_chunks.size() == 1 &&
           tree->root->sequence->sequence_chunks[0].size() == static_cast<size_t>(expected_num_sites);
}

// Evolves one segment down the whole tree in preorder. Each thread runs this walk over all nodes
// but touches only chunk thread_id of each, with its own matrix and random stream, so the walks
// need no locking. When write is given, a leaf's characters are handed over as soon as they are
// finished.
void Kelvarulator::simulateSegment(int thread_id, int segment_start, int segment_length, int sequence_length,
                                   ModelSubst *model, double *trans_matrix, Node *node, Node *dad,
                                   GeneratorStream *rstream, const std::vector<std::string> *state_mapping,
                                   const std::function<void(Node *, const std::string &)> &write) {
    for (Neighbor *it : node->neighbors) {
        Node *child = it->node;
        if (child == dad)
            continue;
        std::vector<uint16_t> &dad_chunk = node->sequence->sequence_chunks[thread_id];
        // These references stay valid during the walk because the outer chunk vectors were sized
        // before the threads started.
        std::vector<uint16_t> &child_chunk = child->sequence->sequence_chunks[thread_id];
        double scaled_length = it->length * settings->kelvar_branch_scale;
        if (it->length == 0) {
            child_chunk = dad_chunk;
        } else if ((scaled_length <= settings->kelvar_simulation_thresh || subLevelMixture(model)) &&
                   simulatesSubstitutionsByEvents()) {
            // The event route changes a sequence in place, so the child begins as a copy of its
            // parent.
            child_chunk = dad_chunk;
            // Copies are passed, so the lengths used for the remaining branches keep their values
            // whatever the call does with its arguments.
            int length = segment_length, total_length = sequence_length;
            simulateSeqByGillespie(segment_start, length, model, child_chunk, total_length, it, child,
                                   SIM_RATE_MATRIX, rstream);
        } else {
            // The branch step takes its number of sites from the size of child_chunk, so the chunk
            // is sized first.
            child_chunk.resize(dad_chunk.size());
            simulateASequenceFromBranchAfterInitVariables(segment_start, model, trans_matrix, dad_chunk, child_chunk,
                                                          child, it, rstream, std::string());
        }
        // Errors are added only at leaves, after evolution along the branch, so no descendant
        // inherits them. A mixture applies them once per component with that component's
        // probability; -1 stands for no component.
        if (child->isLeaf() && model->containDNAerror()) {
            if (model->isMixture())
                for (int c = 0; c < model->getNMixtures(); c++)
                    handleDNAerr(segment_start, model->getDNAErrProb(c), child_chunk, rstream, c);
            else
                handleDNAerr(segment_start, model->getDNAErrProb(0), child_chunk, rstream, -1);
        }
        bool written = false;
        if (write && child->isLeaf() && child->name != ROOT_NAME) {
            std::string characters;
            characters.reserve(child_chunk.size() * num_sites_per_state);
            // One state can print as several characters, so the text has num_sites_per_state
            // characters for each site.
            for (uint16_t state : child_chunk)
                characters += (*state_mapping)[state];
            // A leaf that also occurs in the input alignment takes over its gaps; segment_start
            // tells which part of that row this text covers.
            auto input = input_msa.find(child->name);
            if (input != input_msa.end())
                exportSequenceWithGaps(segment_start, input->second, characters);
            write(child, characters);
            written = true;
        }
        // The descendants read child_chunk as their parent, so it can be released only after this
        // call. The swap that follows gives the memory back, which a clear would not promise.
        simulateSegment(thread_id, segment_start, segment_length, sequence_length, model, trans_matrix, child, node,
                        rstream, state_mapping, write);
        // only a frontier of sequences is kept: written leaves and finished subtrees go
        if (written || (!child->isLeaf() && !settings->kelvar_write_internal_sequences))
            std::vector<uint16_t>().swap(child_chunk);
    }
}

// Returns true when the output has been written to file. False means that the sequences are in
// memory, joined into one chunk per node where the threads split them, and still have to be
// written by the caller.
bool Kelvarulator::simulateSeqsParallel(ModelSubst *model, int sequence_length, const std::string &output_filepath) {
    bool em = settings->kelvar_openmp_alg == 1;
    // rows are written during the walk only when nothing changes the leaves afterwards
    bool store = !output_filepath.empty() && length_ratio <= 1 && fundi_items.empty() &&
                 !settings->kelvar_write_internal_sequences && (em || !settings->do_compression);
    // The counts depend on store, since only a stored IM run gives up a simulating thread for the
    // writer.
    initThreadCounts(settings->num_threads, sequence_length, store);
    if (num_threads == 1) {
        std::vector<double> trans_matrix(static_cast<size_t>(max_num_states) * max_num_states);
        simulateSeqs(model, trans_matrix.data(), tree->root, tree->root,
                     rstream_vec.empty() ? nullptr : rstream_vec[0], sequence_length);
        return false;
    }
    std::vector<Node *> nodes;
    collect_nodes(tree->root, nullptr, nodes);
    // shared bookkeeping is laid out before the threads start, so that they only ever touch
    // their own chunk of each node
    for (Node *node : nodes)
        if (node != tree->root) {
            // The root is left out because it already holds the starting sequence, which is sliced
            // separately below.
            node->sequence->sequence_chunks.assign(num_simulating_threads, std::vector<uint16_t>());
            node->sequence->nums_children_done_simulation.assign(num_simulating_threads, 0);
        }
    set_parents(tree->root, nullptr);
    separateSeqIntoChunks(tree->root);
    int default_segment_length = sequence_length / num_simulating_threads;
    int format = settings->aln_output_format == IN_FASTA ? IN_FASTA : IN_PHYLIP;
    std::vector<Node *> leaves;
    collectLeaves(tree->root, nullptr, leaves);
    int num_leaves = static_cast<int>(leaves.size());
    int columns = sequence_length * num_sites_per_state;
    std::vector<std::string> mapping;
    initializeStateMapping(num_sites_per_state, tree->aln, mapping);

    auto simulate_thread = [&](int t, const std::function<void(Node *, const std::string &)> &write) {
        // The matrix is recomputed for branch after branch, so each thread needs one of its own.
        std::vector<double> trans_matrix(static_cast<size_t>(max_num_states) * max_num_states);
        simulateSegment(t, t * default_segment_length, segmentLength(t, sequence_length, default_segment_length),
                        sequence_length, model, trans_matrix.data(), tree->root, nullptr, rstream_vec[t], &mapping,
                        write);
    };

    // Without storing, no thread is set aside as writer, so each thread number has a segment. The
    // merge runs after the barrier that ends the region, when all chunks are complete.
    if (!store) {
#pragma omp parallel num_threads(num_threads)
        simulate_thread(omp_get_thread_num(), nullptr);
        mergeChunksAllNodes(nullptr, nullptr);
        return false;
    }

    // every file is written under a side name and renamed once complete, so that a stopped
    // run never leaves a partial file under a final name
    std::vector<std::string> written_paths;
    // Removes the files registered so far before reporting, so a path must be added to
    // written_paths as soon as it exists.
    auto fail = [&](const std::string &path) {
        for (const std::string &written : written_paths)
            drop_side_file(written);
        outError("Cannot write to file " + path);
    };

    if (!em) {
        buildContinousIdsForTree(format, columns);
        std::string partial = begin_side_file(output_filepath, output_filepath + ".writing");
        written_paths.push_back(partial);
        std::ofstream out(partial.c_str(), std::ios::binary);
        if (!out)
            fail(output_filepath);
        if (format == IN_PHYLIP)
            out << num_leaves << " " << columns << "\n";
        sizeChunkCache(num_leaves, settings->mem_limit_factor);
#pragma omp parallel num_threads(num_threads)
        {
            int t = omp_get_thread_num();
            // The highest thread number has no segment in this mode and serves as writer; it alone
            // touches the stream inside the region.
            if (t == num_threads - 1 && num_simulating_threads < num_threads) {
                while (num_threads_done_simulation.load(std::memory_order_acquire) < num_simulating_threads)
                    if (writeSeqChunkFromCache(out) == 0)
                        std::this_thread::yield();
                // the acquire load that saw the last count orders every chunk cached before it
                writeAllSeqChunkFromCache(out);
            } else if (t < num_simulating_threads) {
                int segment_start = t * default_segment_length;
                bool last = t == num_simulating_threads - 1;
                // A row is put together from pieces: thread 0 adds the name field, the last
                // simulating thread the newline, and those between only characters.
                simulate_thread(t, [&](Node *leaf, const std::string &characters) {
                    std::string text;
                    if (t == 0)
                        text = exportPreOutputString(leaf, format, max_length_taxa_name);
                    text += characters;
                    if (last)
                        text += '\n';
                    // Example in PHYLIP with 5 leaves, 100 columns, name width 10 and two
                    // simulating threads: for row 2, thread 1 starts at 6 + 2 * 111 + 50 + 10 =
                    // 288. Thread 0 writes the name itself, so it does not skip the name field.
                    int64_t pos = starting_pos + node_id_to_continuous_id[leaf->id] * output_line_length +
                                  static_cast<int64_t>(num_sites_per_state) * segment_start +
                                  (t != 0 ? seq_name_length : 0);
                    cacheSeqChunkStr(pos, text, t);
                });
                // Counted only after this thread's last chunk is in the cache; the release pairs
                // with the writer's acquire load, so the final sweep sees that chunk.
                num_threads_done_simulation.fetch_add(1, std::memory_order_release);
            }
        }
        seq_str_cache.clear();
        // Closing comes before the check so that a failed flush is noticed while the file still
        // has its side name.
        out.close();
        if (out.fail() || !finish_side_file(partial, output_filepath))
            fail(output_filepath);
        return true;
    }

    // EM: each thread writes its segment of every row to a file of its own
    merge_thread_files = !settings->no_merge;
    // Files to be joined stay uncompressed because the join seeks to byte offsets in them.
    bool compress_threads = !merge_thread_files && settings->do_compression;
    std::vector<std::string> thread_paths(num_threads);
    std::vector<std::string> partial_paths(num_threads);
    for (int t = 0; t < num_threads; t++) {
        thread_paths[t] = threadFilePath(output_filepath, t);
        partial_paths[t] = begin_side_file(thread_paths[t], thread_paths[t] + ".writing");
        written_paths.push_back(partial_paths[t]);
    }
    // Elements of char are separate memory locations, so threads may set their own at the same
    // time; vector<bool> packs its bits and would race.
    std::vector<char> thread_ok(num_threads, 1);
#pragma omp parallel num_threads(num_threads)
    {
        int t = omp_get_thread_num();
        int segment_length = segmentLength(t, sequence_length, default_segment_length);
        std::unique_ptr<std::ostream> out = open_stream(partial_paths[t], compress_threads);
        if (!*out)
            thread_ok[t] = 0;
        else {
            if (!merge_thread_files && format == IN_PHYLIP)
                *out << num_leaves << " " << segment_length * num_sites_per_state << "\n";
            // Files kept apart carry the name in each row, in the user's format. For a join only
            // thread 0 writes it, and in PHYLIP form even for FASTA, because the join relies on
            // one line per row.
            simulate_thread(t, [&](Node *leaf, const std::string &characters) {
                std::string text;
                if (!merge_thread_files)
                    text = exportPreOutputString(leaf, format, max_length_taxa_name);
                else if (t == 0)
                    text = exportPreOutputString(leaf, IN_PHYLIP, max_length_taxa_name);
                text += characters;
                text += '\n';
                out->write(text.data(), static_cast<std::streamsize>(text.size()));
            });
            thread_ok[t] = close_stream(out.get()) ? 1 : 0;
        }
    }
    // Threads only record a failure; it is reported here, outside the parallel region, by one
    // thread.
    for (int t = 0; t < num_threads; t++)
        if (!thread_ok[t])
            fail(thread_paths[t]);
    for (int t = 0; t < num_threads; t++) {
        if (!finish_side_file(partial_paths[t], thread_paths[t]))
            fail(thread_paths[t]);
        // After the rename the final path is registered as well, so that a later failure removes
        // the thread files too.
        written_paths.push_back(thread_paths[t]);
    }
    if (!merge_thread_files)
        return true;

    // each thread joins a block of rows; the blocks go out in thread order, so the rows keep
    // the order of the walk whether or not the input order was asked for
    std::vector<std::string> blocks(num_threads);
    std::vector<char> read_ok(num_threads, 1);
#pragma omp parallel num_threads(num_threads)
    {
        int t = omp_get_thread_num();
        int first_line = 0, count = 0;
        mergeRowRange(num_leaves, num_threads, t, first_line, count);
        std::vector<std::ifstream> inputs(num_threads);
        for (int j = 0; j < num_threads; j++) {
            inputs[j].open(thread_paths[j].c_str(), std::ios::binary);
            std::string first;
            // The first line gives the line length for the whole file, since name fields and
            // segments have fixed widths. With 40 characters per line, row 6 starts at 41 * 6 =
            // 246.
            std::getline(inputs[j], first);
            // Reading the first line may leave the stream at its end or failed, and a seek needs
            // the flags cleared. A file that did not open fails again at the seek and is caught
            // below.
            inputs[j].clear();
            inputs[j].seekg(static_cast<std::streamoff>(first.size() + 1) * first_line);
            if (!inputs[j])
                read_ok[t] = 0;
        }
        std::string line, piece;
        for (int k = 0; k < count && read_ok[t]; k++) {
            line.clear();
            // Pieces are appended in thread order, which restores the order of sites within the
            // row.
            for (int j = 0; j < num_threads; j++) {
                if (!std::getline(inputs[j], piece))
                    read_ok[t] = 0;
                line += piece;
            }
            if (format == IN_FASTA && line.size() >= static_cast<size_t>(max_length_taxa_name)) {
                // the padded name field becomes the name line, cut at its fixed width so that
                // a name with blanks stays whole
                line[max_length_taxa_name - 1] = '\n';
                // With a field of 10, "Human" padded to the width and followed by ACGT becomes
                // ">Human" with four blanks, a newline, then ACGT.
                line = ">" + line;
            }
            blocks[t] += line;
            blocks[t] += '\n';
        }
    }
    for (int t = 0; t < num_threads; t++)
        if (!read_ok[t])
            fail(output_filepath);
    std::string partial = begin_side_file(output_filepath, output_filepath + ".writing");
    written_paths.push_back(partial);
    std::unique_ptr<std::ostream> out = open_stream(partial, settings->do_compression);
    if (!*out)
        fail(output_filepath);
    if (format == IN_PHYLIP)
        *out << num_leaves << " " << columns << "\n";
    for (const std::string &block : blocks)
        out->write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!close_stream(out.get()) || !finish_side_file(partial, output_filepath))
        fail(output_filepath);
    // The thread files go only once the joined file is complete under its final name.
    for (const std::string &path : thread_paths)
        remove_output_file(path);
    return true;
}
