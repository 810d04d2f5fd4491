# shellcheck shell=bash
# Sourced by the measurements that sum up their runs:
#   spread DECIMALS   min/median/max of the numbers on standard input ("none/none/none" for none)
#   median            the median of a min/median/max on standard input
#   field NAME        the value of the first NAME=… on standard input
spread() {
  sort -g | awk -v d="$1" '{ v[NR] = $1 } END {
    if (NR == 0) { print "none/none/none"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.*f/%.*f/%.*f\n", d, v[1], d, m, d, v[NR] }'
}
median() { cut -d/ -f2; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" | head -n1; }
