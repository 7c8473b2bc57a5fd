#!/usr/bin/env python3
"""Medians of the rows run-alternating.sh printed: for every benchmark, build label and counter,
the median over the rounds and each round's value.
  bench/alternating_medians.py OUTPUT_OF_RUN_ALTERNATING"""
import re
import statistics
import sys

SUFFIX = {"k": 1e3, "M": 1e6, "G": 1e9, "m": 1e-3, "u": 1e-6}


def number(text):
    if text and text[-1] in SUFFIX:
        return float(text[:-1]) * SUFFIX[text[-1]]
    return float(text)


def main(path):
    rows = {}
    header = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            if parts[1] == "Benchmark":
                header = parts[5:]  # after the label, "Benchmark", "Time", "CPU", "Iterations"
                continue
            if not parts[1].startswith("BM_"):
                continue
            name = re.sub(r"/(iterations:\d+|manual_time)", "", parts[1])
            # The label, the name, time and CPU with their units, the iterations, the counters.
            for counter, value in zip(header, parts[7:]):
                rows.setdefault((name, counter, parts[0]), []).append(number(value))
    for (name, counter, label), values in sorted(rows.items()):
        each = " ".join(f"{v:.6g}" for v in values)
        print(f"{name:36} {counter:16} {label:10} median {statistics.median(values):<10.6g} ({each})")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
