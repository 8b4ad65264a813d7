# Reads the output of jack_midi_latency_test and prints "median p99 max sent received" in ms.
# Median and 99th percentile are taken from its latency plot (bins of 0.1 ms, reported by
# their upper edge); a percentile beyond the plot's last bin is printed as ">LIMIT".
/^Highest latency:/ { max = $3 }
/^Messages sent:/ { sent = $3 }
/^Messages received:/ { received = $3 }
/^Latency Plot:/ { inPlot = 1; next }
/^Messages sent:/ { inPlot = 0 }
inPlot && /^ *[0-9.]+ - [0-9.]+ ms: [0-9]+$/ { n++; upper[n] = $3; count[n] = $5; total += $5 }
inPlot && /^ *> [0-9.]+ ms: [0-9]+$/ { over = $4; overLimit = $2; total += $4 }
function percentile(p,    need, seen, i) {
  need = p * total
  for (i = 1; i <= n; i++) { seen += count[i]; if (seen >= need) return upper[i] }
  return ">" overLimit
}
END { printf "%s %s %s %s %s\n", percentile(0.5), percentile(0.99), max, sent, received }
