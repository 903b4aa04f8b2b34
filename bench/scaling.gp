# Time against input size and against distinct words, from the data files
# report.py leaves in datadir. Run in the folder the PNG belongs in.
set terminal pngcairo size 1400,600 font ",11"
set output "scaling.png"
set datafile missing "NaN"
set logscale xy
set grid
set key top left
set ylabel "median seconds"
set multiplot layout 1,2
set title "Natural text: prefixes of the mix"
set xlabel "input MB"
plot for [i=2:9] datadir."/text.dat" using 1:i with linespoints lw 2 title columnheader(i)
set title "High cardinality: generated, about half the words new"
set xlabel "distinct words (millions)"
plot for [i=2:9] datadir."/distinct.dat" using 1:i with linespoints lw 2 title columnheader(i)
unset multiplot
