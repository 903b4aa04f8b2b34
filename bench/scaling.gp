# Time against input size and against distinct words, from the data files
# report.py leaves in datadir. Run in the folder the PNG belongs in.
set terminal pngcairo size 1400,650 font ",11"
set output "scaling.png"
set datafile missing "NaN"
set logscale xy
set grid
set key outside bottom center horizontal maxrows 2
set autoscale xfix
set offsets graph 0.05, graph 0.05, 0, 0
set ylabel "median seconds"
set xtics add (0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000)
set multiplot layout 1,2
set title "Natural text: prefixes of the mix"
set xlabel "input MB"
# Without a corpus there is no text series; the panel then says so.
if (have_text) {
    plot for [i=2:9] datadir."/text.dat" using 1:i with linespoints lw 2 title columnheader(i)
} else {
    set title "Natural text: no corpus given"
    unset logscale
    set xrange [0:1]
    set yrange [0:1]
    plot NaN notitle
    set logscale xy
    set autoscale
    set autoscale xfix
}
set title "High cardinality: generated, about half the words new"
set xlabel "distinct words (millions)"
plot for [i=2:9] datadir."/distinct.dat" using 1:i with linespoints lw 2 title columnheader(i)
unset multiplot
