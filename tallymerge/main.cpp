// tallymerge: merges word-frequency lists made by tallywords with the same
// -hash into one list in that order, summing the counts of equal words: the
// list tallywords makes of the texts the lists were made of, together.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "list.h"
#include "merge.h"
#include "output.h"
#include "pieces.h"
#include "ul.h"

constexpr int default_request = 1000000; // the counter's: chains asked for, made prime
constexpr int default_verbosity = 2;     // progress and "Done."

constexpr int priority_done = 0;
constexpr int priority_progress = 2;

// Answers -help with the usage text and status 1.
static void usage_if_asked(int &argc, char **argv)
{
    if (!ul_flagarg(argc, argv, "-help"))
        return;
    fprintf(stderr, "tallymerge : Merge word frequency lists made with the same -hash.\n");
    fprintf(stderr, "Usage : tallymerge [ -hash %d ]\n", default_request);
    fprintf(stderr, "                   [ -verbosity 2 ]\n");
    fprintf(stderr, "                   [ .wfreq ... ] > .wfreq\n");
    exit(1);
}

// The arguments left after the options: lists to merge, "-" standard
// input. Anything else that begins with "-" is an option unknown here and
// is refused as the toolkit refuses leftovers. With no list, standard
// input is the one.
struct list_names {
    char **names;
    int count;
};

static list_names names_of_lists(int argc, char **argv)
{
    static char standard_input[] = "-";
    auto **unknown = static_cast<char **>(ck_malloc(int64_t{argc} * int64_t{sizeof(char *)}));
    list_names lists{static_cast<char **>(ck_malloc((int64_t{argc} + 1) * int64_t{sizeof(char *)})), 0};
    int unknowns = 1;
    unknown[0] = argv[0];
    bool standard_input_named = false;
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            unknown[unknowns++] = argv[i];
            continue;
        }
        if (strcmp(argv[i], "-") == 0) {
            if (standard_input_named)
                quit(-1, "tallymerge : Error : standard input (-) named twice\n");
            standard_input_named = true;
        }
        lists.names[lists.count++] = argv[i];
    }
    ul_report_unk_args(unknowns, unknown);
    if (lists.count == 0)
        lists.names[lists.count++] = standard_input;
    return lists;
}

// Every list stays open to the end: the limit on open files is raised as
// far as it goes when they need more.
static void allow_open_files(int lists)
{
    rlimit limit;
    rlim_t needed = static_cast<rlim_t>(lists) + 16;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > needed ? needed
                                                                                : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Merges the lists through one tree, as they are read.
static void merge_in_one_pass(const list_names &names, const list_order *order, output *out)
{
    int leaves = 1;
    while (leaves < names.count)
        leaves *= 2;
    auto *lists = static_cast<list_input *>(
        ck_malloc(int64_t{leaves} * static_cast<int64_t>(sizeof(list_input))));
    size_t block = list_block(static_cast<size_t>(names.count));
    for (int i = 0; i < names.count; i++)
        open_list(&lists[i], names.names[i], block);
    merge m;
    new_merge(&m, lists, names.count, order);
    write_merged(&m, order, out);
    flush_output(out);
}

// Opens the lists, merges them to standard output, on several cores where
// that pays, then writes "Done.".
static int merge_lists(const list_names &names, int request, int verbosity)
{
    ul_message(verbosity, priority_progress, "tallymerge : Merging %d list%s...\n", names.count,
               names.count == 1 ? "" : "s");
    list_order order;
    new_list_order(&order, request);
    allow_open_files(names.count);
    output out;
    new_output(&out, STDOUT_FILENO, "tallymerge");
    if (!merge_in_pieces(names.names, names.count, &order, &out))
        merge_in_one_pass(names, &order, &out);
    ul_message(verbosity, priority_done, "tallymerge : Done.\n");
    return 0;
}

int main(int argc, char **argv)
{
    usage_if_asked(argc, argv);
    report_version(argc, argv);
    int request = ul_intarg(argc, argv, "-hash", default_request);
    int verbosity = ul_intarg(argc, argv, "-verbosity", default_verbosity);
    list_names names = names_of_lists(argc, argv);
    return merge_lists(names, request, verbosity);
}
