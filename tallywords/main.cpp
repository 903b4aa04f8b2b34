// tallywords: counts the words of the text on standard input and writes
// one "word count" line per distinct word to standard output.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "memory.h"
#include "output.h"
#include "print.h"
#include "reader.h"
#include "table.h"
#include "ul.h"

constexpr int default_request = 1000000; // chains asked for, made prime
constexpr int default_verbosity = 2;     // progress, warnings and "Done."

constexpr int priority_done = 0;
constexpr int priority_progress = 2;

// Answers -help with the usage text and status 1.
static void usage_if_asked(int &argc, char **argv)
{
    if (!ul_flagarg(argc, argv, "-help"))
        return;
    fprintf(stderr, "tallywords : Generate a word frequency list for text.\n");
    fprintf(stderr, "Usage : tallywrds [ -hash %d ]\n", default_request);
    fprintf(stderr, "                  [ -verbosity 2 ]\n");
    fprintf(stderr, "                  < .text > .wfreq\n");
    exit(1);
}

// Reads standard input to its end, then writes the list and "Done.".
static int count_words(int request, int verbosity)
{
    ul_message(verbosity, priority_progress,
               "tallywords : Reading text from standard input...\n");
    prepare_memory();
    draw_index_seed();
    hashtable table;
    new_hashtable(&table, nearest_prime(request));
    read_text(&table, STDIN_FILENO, verbosity);
    output out;
    new_output(&out, STDOUT_FILENO);
    print(&table, &out);
    ul_message(verbosity, priority_done, "tallywords : Done.\n");
    return 0;
}

int main(int argc, char **argv)
{
    usage_if_asked(argc, argv);
    report_version(argc, argv);
    int request = ul_intarg(argc, argv, "-hash", default_request);
    int verbosity = ul_intarg(argc, argv, "-verbosity", default_verbosity);
    ul_report_unk_args(argc, argv);
    return count_words(request, verbosity);
}
