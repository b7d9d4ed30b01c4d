# The picture of `make bench`: throughput of the transform against the
# number of threads, one line per mode, from the plot file of quillok_bench
# (columns: threads, ECB encrypt, ECB decrypt, CBC decrypt, CBC encrypt in
# MB/s). gnuplot -e "data='FILE'; out='FILE.svg'; title='...'" bench/threads.gp
set terminal svg size 720,440 dynamic font "sans,12" background "#ffffff"
set output out
set title title
set xlabel "threads"
set ylabel "MB/s"
set key left top Left reverse box opaque
set grid
set xrange [0:*]
set yrange [0:*]
set xtics 1
plot data using 1:2 with linespoints lw 2 pt 7 title "ECB encrypt", \
     data using 1:3 with linespoints lw 2 pt 7 title "ECB decrypt", \
     data using 1:4 with linespoints lw 2 pt 7 title "CBC decrypt", \
     data using 1:5 with lines dashtype 2 lw 2 title "CBC encrypt (chained: one cipher thread)"
