#!/usr/bin/python3
"""Mutation loop over the whole font import: mutates real fonts (CFF, CFF2,
TrueType with gvar, COLR), runs `engine-probe import` (built with
AddressSanitizer) on each, and keeps every input that hung, crashed or grew
past the memory cap.

import_fuzz.py --probe build-asan/fontengine/engine-probe --seconds 900
               --seed 1 --out DIR FONT...

Each input runs with a limit of --limit CPU seconds (2; the machine may be
busy, so wall time is only bounded loosely) and an RSS cap of --rss-mb
(1024). Exit codes 0 (imported) and 1 (import refused) are fine; anything
else, or a sanitizer report on stderr, is a finding. Prints one JSON summary
line: inputs, outcomes, the CPU seconds of the children.
"""
import argparse
import json
import os
import random
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time

# Where the mutations go: tables named here are hit more often.
HOT_TABLES = {b"CFF ": 8, b"CFF2": 8, b"gvar": 5, b"COLR": 5, b"CPAL": 2, b"glyf": 3, b"loca": 1, b"fvar": 2,
              b"avar": 1, b"HVAR": 1, b"maxp": 1, b"hmtx": 1, b"cmap": 1, b"head": 1, b"post": 1}
# Bytes worth planting in charstrings and DICTs: operators (callsubr,
# callgsubr, return, endchar, hintmask, escapes, blend, vsindex), operand
# prefixes and extremes.
INTERESTING = [0, 1, 2, 0x7F, 0x80, 0xFF, 10, 11, 12, 14, 15, 16, 19, 28, 29, 30, 139, 247, 251, 255]


def tables(data):
    if len(data) < 12:
        return []
    count = struct.unpack(">H", data[4:6])[0]
    out = []
    for i in range(count):
        at = 12 + 16 * i
        if at + 16 > len(data):
            break
        tag = bytes(data[at:at + 4])
        offset, length = struct.unpack(">II", data[at + 8:at + 16])
        if offset < len(data) and length > 0:
            out.append((tag, offset, min(length, len(data) - offset), at))
    return out


def mutate(rng, seed):
    data = bytearray(seed)
    found = tables(data)
    if not found:
        return bytes(data)
    weights = [HOT_TABLES.get(t[0], 0.2) for t in found]
    tag, start, length, record = rng.choices(found, weights)[0]
    for _ in range(rng.randint(1, 8)):
        kind = rng.randrange(9)
        # Headers, counts and offsets sit at the start: favour it.
        span = length if rng.random() < 0.5 else min(length, 64)
        at = start + rng.randrange(span)
        if at >= len(data):
            break
        if kind == 0:
            data[at] = rng.randrange(256)
        elif kind == 1:
            data[at] = rng.choice(INTERESTING)
        elif kind == 2:
            data[at] ^= 1 << rng.randrange(8)
        elif kind == 3:
            for k in range(rng.choice((2, 4))):
                if at + k < len(data):
                    data[at + k] = 0xFF
        elif kind == 4:
            delta = rng.choice((-2, -1, 1, 2, 16, 256))
            data[at] = (data[at] + delta) & 0xFF
        elif kind == 5:  # a chunk of the table copied over another place of it
            n = rng.randint(1, 32)
            src = min(start + rng.randrange(length), len(data) - 1)
            chunk = data[src:src + n]
            data[at:at + len(chunk)] = chunk
        elif kind == 6:  # bytes inserted or removed inside the table (the rest shifts)
            if rng.random() < 0.5:
                data[at:at] = bytes(rng.choice(INTERESTING) for _ in range(rng.randint(1, 4)))
            else:
                del data[at:at + rng.randint(1, 4)]
        elif kind == 7:  # the directory record's length or offset moved
            field = record + 8 + 4 * rng.randrange(2)
            value = struct.unpack(">I", data[field:field + 4])[0]
            value = rng.choice((value + rng.randint(-64, 64), rng.randrange(len(data) + 64), 0xFFFFFFFF)) & 0xFFFFFFFF
            data[field:field + 4] = struct.pack(">I", value)
        else:  # the file cut
            if rng.random() < 0.2:
                del data[rng.randrange(start, start + length):]
        if len(data) <= start:
            break
    return bytes(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--seconds", type=float, default=900)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--limit", type=float, default=2.0)
    parser.add_argument("--rss-mb", type=int, default=1024)
    parser.add_argument("--out", required=True)
    parser.add_argument("fonts", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    seeds = [(os.path.basename(f), open(f, "rb").read()) for f in args.fonts]
    rng = random.Random(args.seed)
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ("rss_limit_mb=%d:malloc_limit_mb=%d:allocator_may_return_null=0:exitcode=86:"
                           "detect_leaks=1:abort_on_error=0:symbolize=1" % (args.rss_mb, args.rss_mb))
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1:exitcode=87"
    counts = {"imported": 0, "refused": 0, "hang": 0, "crash": 0}
    findings = []
    end = time.monotonic() + args.seconds
    inputs = 0
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "input.font")
        while time.monotonic() < end:
            name, seed = rng.choice(seeds)
            data = mutate(rng, seed)
            with open(path, "wb") as f:
                f.write(data)
            inputs += 1
            limit = int(args.limit)

            def cpu_limit():
                resource.setrlimit(resource.RLIMIT_CPU, (limit, limit + 1))

            try:
                run = subprocess.run([args.probe, "import", path], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, timeout=10 * args.limit, preexec_fn=cpu_limit)
                code, err = run.returncode, run.stderr
                if code in (-signal.SIGXCPU, -signal.SIGKILL):
                    code = "hang"
            except subprocess.TimeoutExpired as e:
                code, err = "hang", e.stderr or b""
            if code == 0 and not err.strip():
                counts["imported"] += 1
                continue
            if code == 1 and b"Sanitizer" not in err and b"runtime error" not in err:
                counts["refused"] += 1
                continue
            kind = "hang" if code == "hang" else "crash"
            counts[kind] += 1
            keep = os.path.join(args.out, "%s-%d-%s" % (kind, inputs, name))
            with open(keep, "wb") as f:
                f.write(data)
            with open(keep + ".txt", "wb") as f:
                f.write(("exit %s\n" % code).encode() + err[-20000:])
            findings.append(keep)
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(json.dumps({"inputs": inputs, "counts": counts, "childCpuSeconds": round(usage.ru_utime + usage.ru_stime, 1),
                      "findings": findings}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
