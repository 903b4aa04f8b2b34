#include "pieces.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "merge.h"
#include "ul.h"

// Lists of fewer bytes in all are merged in one pass: starting the
// threads and cutting the files would cost more than they save.
constexpr int64_t least_piece_bytes = int64_t{32} << 20;
// Bytes of input a piece holds, about: its output buffer is as large.
constexpr int64_t piece_bytes = int64_t{2} << 20;
// A piece spans at least this many chains, so that the cuts fall between
// chains that hold words.
constexpr uint32_t least_piece_chains = 64;
// Bytes a piece's list reads at a time.
constexpr size_t piece_block = size_t{1} << 16;
// More lists than this are merged in one pass: every worker holds a buffer
// for each list, and many lists, as of a corpus kept in daily parts, are
// better read once each.
constexpr int most_piece_lists = 64;

struct piece_file {
    const char *path;
    int fd;
    int64_t size;
    const unsigned char *map; // for the cuts only
};

// The chain of the word that begins the line at p: its bytes up to a space
// or a newline, as many as a word may have. A bad line gives some chain;
// the piece that takes it tells the fault.
static uint32_t chain_at(const list_order *o, const unsigned char *p, const unsigned char *end)
{
    uint32_t length = 0;
    while (p + length < end && length < list_max_word && p[length] != ' ' && p[length] != '\n')
        length++;
    return chain_of(p, length, o->divisor);
}

// The first line that begins at x or after it.
static int64_t line_from(const piece_file &f, int64_t x)
{
    if (x == 0)
        return 0;
    const void *newline = memchr(f.map + x - 1, '\n', static_cast<size_t>(f.size - x + 1));
    return newline == nullptr ? f.size : static_cast<const unsigned char *>(newline) - f.map + 1;
}

// The first line of f whose chain is chain or later, by a binary search
// over the places x of the file: the first line from x is of chain or
// later for every x past some place, since the lines stand in chain order.
static int64_t first_line_of(const piece_file &f, const list_order *o, uint32_t chain)
{
    int64_t low = 0, high = f.size;
    while (low < high) {
        int64_t middle = low + (high - low) / 2;
        int64_t line = line_from(f, middle);
        if (line == f.size || chain_at(o, f.map + line, f.map + f.size) >= chain)
            high = middle;
        else
            low = middle + 1;
    }
    return line_from(f, low);
}

// A piece once merged: its output, waiting to be written, or its fault.
struct piece_result {
    char *buffer;
    size_t used;
    bool failed;
    bool done;
    char fault[256]; // the list and what was wrong, for a fault not found again
};

// What the workers share. A worker takes the next piece once it lies
// within window pieces of the next to be written.
struct piece_work {
    const list_order *order;
    std::vector<piece_file> *files;
    std::vector<uint32_t> cuts;   // pieces + 1 chains: piece j is [cuts[j], cuts[j + 1])
    std::vector<int64_t> offsets; // per file, pieces + 1 places: file i's part of piece j
                                  // is [offsets[i * (pieces + 1) + j], the next)
    int pieces;
    int window;
    std::vector<piece_result> results;
    std::mutex lock;
    std::condition_variable changed;
    int next;     // the next piece to take
    int written;  // pieces written
    bool stop;    // a piece failed: take no more
};

static void merge_piece(piece_work *w, int j, list_input *lists)
{
    auto count = static_cast<int>(w->files->size());
    int64_t in_bytes = 0;
    for (int i = 0; i < count; i++) {
        const piece_file &f = (*w->files)[static_cast<size_t>(i)];
        int64_t start = w->offsets[static_cast<size_t>(i * (w->pieces + 1) + j)];
        int64_t stop = w->offsets[static_cast<size_t>(i * (w->pieces + 1) + j + 1)];
        new_list(&lists[i], f.fd, f.path, piece_block);
        lists[i].offset = start;
        lists[i].stop = stop;
        lists[i].first_chain = w->cuts[static_cast<size_t>(j)];
        lists[i].end_chain = w->cuts[static_cast<size_t>(j) + 1];
        lists[i].keep_faults = true;
        in_bytes += stop - start;
    }
    // No line of the output is longer than the lines it sums, so the
    // buffer never fills and is never flushed to the descriptor.
    int64_t room = in_bytes + static_cast<int64_t>(max_line);
    output out{static_cast<char *>(ck_malloc(room + 64)), 0, static_cast<size_t>(room), -1,
               "tallymerge"};
    merge m;
    new_merge(&m, lists, count, w->order);
    write_merged(&m, w->order, &out);
    std::lock_guard<std::mutex> hold(w->lock);
    piece_result &r = w->results[static_cast<size_t>(j)];
    r.buffer = out.buffer;
    r.used = out.used;
    for (int i = 0; i < count; i++) {
        if (lists[i].fault != nullptr && !r.failed)
            snprintf(r.fault, sizeof r.fault, "%s: %s", lists[i].name, lists[i].fault);
        r.failed |= lists[i].fault != nullptr;
        free(lists[i].buffer);
    }
    free(m.tree);
    r.done = true;
    w->changed.notify_all();
}

static void work_on_pieces(piece_work *w)
{
    int leaves = 1;
    while (leaves < static_cast<int>(w->files->size()))
        leaves *= 2;
    auto *lists = static_cast<list_input *>(
        ck_malloc(int64_t{leaves} * static_cast<int64_t>(sizeof(list_input))));
    for (;;) {
        int j;
        {
            std::unique_lock<std::mutex> hold(w->lock);
            j = w->next;
            if (w->stop || j >= w->pieces)
                break;
            w->next++;
            w->changed.wait(hold, [&] { return w->stop || j < w->written + w->window; });
            if (w->stop)
                break;
        }
        merge_piece(w, j, lists);
    }
    free(lists);
}

// The lists merged again in one pass, to a discarded output, so that the
// first fault is told as a merge in one pass tells it.
[[noreturn]] static void tell_fault(char **paths, int count, const list_order *o,
                                    const char *fault)
{
    int leaves = 1;
    while (leaves < count)
        leaves *= 2;
    auto *lists = static_cast<list_input *>(
        ck_malloc(int64_t{leaves} * static_cast<int64_t>(sizeof(list_input))));
    size_t block = list_block(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        open_list(&lists[i], paths[i], block);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    output out;
    new_output(&out, null, "tallymerge");
    merge m;
    new_merge(&m, lists, count, o);
    write_merged(&m, o, &out);
    // The fault did not come again, as a failed read may not.
    quit(-1, "tallymerge : Error : %s\n", fault);
}

static int cores_to_run_on()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return CPU_COUNT(&set);
}

// Opens and maps the files, or returns false when one of them does not
// suit; what was opened is closed again.
static bool open_files(char **paths, int count, std::vector<piece_file> *files, int64_t *total)
{
    *total = 0;
    for (int i = 0; i < count; i++) {
        if (strcmp(paths[i], "-") == 0)
            break;
        int fd = open(paths[i], O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0)
            break;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            break;
        }
        files->push_back(piece_file{paths[i], fd, st.st_size, nullptr});
        *total += st.st_size;
    }
    if (static_cast<int>(files->size()) == count && *total >= least_piece_bytes) {
        bool mapped = true;
        for (piece_file &f : *files) {
            if (f.size == 0)
                continue;
            void *map = mmap(nullptr, static_cast<size_t>(f.size), PROT_READ, MAP_SHARED, f.fd, 0);
            if (map == MAP_FAILED) {
                mapped = false;
                break;
            }
            f.map = static_cast<const unsigned char *>(map);
        }
        if (mapped)
            return true;
    }
    for (piece_file &f : *files) {
        if (f.map != nullptr)
            munmap(const_cast<unsigned char *>(f.map), static_cast<size_t>(f.size));
        close(f.fd);
    }
    return false;
}

bool merge_in_pieces(char **paths, int count, const list_order *o, output *out)
{
    int cores = cores_to_run_on();
    if (cores < 2 || count < 1 || count > most_piece_lists)
        return false;
    std::vector<piece_file> files;
    int64_t total;
    if (!open_files(paths, count, &files, &total))
        return false;
    int64_t pieces = std::max<int64_t>(4 * int64_t{cores}, total / piece_bytes);
    pieces = std::min<int64_t>(pieces, o->size / least_piece_chains);
    if (pieces < 2) {
        for (piece_file &f : files) {
            munmap(const_cast<unsigned char *>(f.map), static_cast<size_t>(f.size));
            close(f.fd);
        }
        return false;
    }

    piece_work w;
    w.order = o;
    w.files = &files;
    w.pieces = static_cast<int>(pieces);
    w.window = cores + cores / 2;
    for (int64_t j = 0; j <= pieces; j++)
        w.cuts.push_back(static_cast<uint32_t>(uint64_t{o->size} * static_cast<uint64_t>(j) /
                                               static_cast<uint64_t>(pieces)));
    for (piece_file &f : files) {
        int64_t last = 0;
        for (int64_t j = 0; j <= pieces; j++) {
            int64_t at = j == 0 ? 0 : j == pieces ? f.size
                                                  : first_line_of(f, o, w.cuts[static_cast<size_t>(j)]);
            // Out of order, the search may come back before the last cut.
            last = std::max(last, at);
            w.offsets.push_back(last);
        }
        if (f.map != nullptr)
            munmap(const_cast<unsigned char *>(f.map), static_cast<size_t>(f.size));
        f.map = nullptr;
    }
    w.results.assign(static_cast<size_t>(pieces), piece_result{nullptr, 0, false, false, ""});
    w.next = 0;
    w.written = 0;
    w.stop = false;

    // A thread the system will not start is one worker fewer; with none,
    // nothing is written yet and the merge takes one pass.
    std::vector<std::thread> workers;
    for (int t = 0; t < cores; t++) {
        try {
            workers.emplace_back(work_on_pieces, &w);
        } catch (const std::system_error &) {
            break;
        }
    }
    if (workers.empty())
        return false;
    const char *fault = nullptr;
    for (int j = 0; j < w.pieces && fault == nullptr; j++) {
        piece_result r;
        {
            std::unique_lock<std::mutex> hold(w.lock);
            w.changed.wait(hold, [&] { return w.results[static_cast<size_t>(j)].done; });
            r = w.results[static_cast<size_t>(j)];
        }
        if (r.failed) {
            fault = w.results[static_cast<size_t>(j)].fault;
        } else {
            output piece = *out;
            piece.buffer = r.buffer;
            piece.used = r.used;
            flush_output(&piece);
        }
        free(r.buffer);
        std::lock_guard<std::mutex> hold(w.lock);
        w.results[static_cast<size_t>(j)].buffer = nullptr;
        w.written = j + 1;
        w.stop = fault != nullptr;
        w.changed.notify_all();
    }
    for (std::thread &t : workers)
        t.join();
    if (fault != nullptr)
        tell_fault(paths, count, o, fault);
    return true;
}
