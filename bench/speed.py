#!/usr/bin/env python3
"""Speed of zenk-cli and the C API against gzip -1, libdeflate-gzip -1, zstd -1
and lz4 -1, on the same files in one run, with another build beside it.

    bench/speed.py [BUILD_DIR]            # build/release by default

Knobs, as environment variables:
    BASELINE=DIR  another build (its build directory), shown beside this one;
                  its packed bytes must equal this build's, or the run fails
    SIZE=N        MiB of each set that callgrind counts (default 4); the
                  counts are shown per byte
    RUNS=N        interleaved runs of each timing (default 5; --best 3)
    LARGE=1       also the 1 GiB mixture (compress -T1/-T4/-T8, decompress)
    DATA=DIR      where the generated data is kept (default build/bench-data)
    ONLY=a,b      only these sections: check, instructions, compress, best,
                  decompress, short, files, large
    FULL_SCAN=0   leaves out the check against the format's full search
                  (zenk-pack-exhaustive, on the SIZE parts)
    NO_INSTALL=1  does not call scripts/install-deps.sh bench first

It prints instructions (callgrind, which do not drift with the machine's
load), median wall and CPU (user + system) times of interleaved runs, peak
memory, the packed sizes, and the system calls of a batch. The data it makes
itself (bench/README.md): 32 MiB of this machine's manual pages and of its
shared libraries, 10,000 files of 1-8 KiB cut from them, and with LARGE=1 a
1 GiB mixture of both. Exit status 1 when any check of the bytes fails.
"""
import gzip
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20
failures = []


def note(text):
    print(text, flush=True)


def fail(text):
    failures.append(text)
    note("CHECK FAILED: " + text)


# ---------------------------------------------------------------- the builds

class Build:
    def __init__(self, label, directory):
        self.label = label
        self.dir = os.path.abspath(directory)
        self.cli = os.path.join(self.dir, "cli", "zenk-cli")
        if not os.access(self.cli, os.X_OK):
            sys.exit(f"speed.py: no zenk-cli in {self.dir}/cli (build it first)")
        self.short = None  # the short-input program, built on demand

    def source_dir(self):
        cache = os.path.join(self.dir, "CMakeCache.txt")
        with open(cache, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.split("=", 1)[1].strip()
        return ROOT


# ------------------------------------------------------------------ the data

def make_text(path, size):
    """The manual pages of sections 1 to 8, unpacked, in name order."""
    man = "/usr/share/man"
    pages = []
    for section in range(1, 9):
        folder = os.path.join(man, f"man{section}")
        for top, _, names in os.walk(folder):
            pages += [os.path.join(top, n) for n in names if n.endswith(".gz")]
    with open(path + ".part", "wb") as out:
        written = 0
        for page in sorted(pages):
            if written >= size:
                break
            try:
                with gzip.open(page) as f:
                    data = f.read()
            except (OSError, EOFError):
                continue
            data = data[: size - written]
            out.write(data)
            written += len(data)
    os.replace(path + ".part", path)


def make_libraries(path, size):
    """The largest shared libraries (LLVM's and ICU's data left out), each once."""
    folder = "/usr/lib/x86_64-linux-gnu"
    seen, found = set(), []
    for name in os.listdir(folder):
        full = os.path.join(folder, name)
        if ".so" not in name or "LLVM" in name or "icudata" in name:
            continue
        real = os.path.realpath(full)
        if real in seen or not os.path.isfile(real):
            continue
        seen.add(real)
        found.append((os.path.getsize(real), real))
    found.sort(key=lambda item: (-item[0], item[1]))
    with open(path + ".part", "wb") as out:
        written = 0
        for _, library in found[:100]:
            if written >= size:
                break
            with open(library, "rb") as f:
                data = f.read(size - written)
            out.write(data)
            written += len(data)
    os.replace(path + ".part", path)


def prefix(source, path, size):
    if not os.path.exists(path) or os.path.getsize(path) != min(size, os.path.getsize(source)):
        with open(source, "rb") as f, open(path, "wb") as out:
            out.write(f.read(size))


def make_small_files(folder, sources, count=10000):
    """`count` files of 1 to 8 KiB in 100 folders, cut from the sources at
    random places (always the same ones)."""
    if os.path.isdir(folder) and sum(len(f) for _, _, f in os.walk(folder)) == count:
        return
    shutil.rmtree(folder, ignore_errors=True)
    chance = random.Random(20261217)
    blobs = []
    for source in sources:
        with open(source, "rb") as f:
            blobs.append(f.read())
    for k in range(count):
        sub = os.path.join(folder, f"d{k % 100:02d}")
        os.makedirs(sub, exist_ok=True)
        blob = blobs[k % len(blobs)]
        size = chance.randint(1024, 8192)
        start = chance.randrange(0, max(1, len(blob) - size))
        with open(os.path.join(sub, f"f{k:05d}"), "wb") as out:
            out.write(blob[start:start + size])


def make_mixture(path, sources, size):
    """Pieces of 16 MiB of the sources in turn, to `size`."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    blobs = []
    for source in sources:
        with open(source, "rb") as f:
            blobs.append(f.read())
    with open(path + ".part", "wb") as out:
        written, k = 0, 0
        while written < size:
            blob = blobs[k % len(blobs)]
            offset = (k // len(blobs)) * 16 * MIB % max(1, len(blob) - 16 * MIB + 1)
            piece = blob[offset:offset + 16 * MIB][: size - written]
            out.write(piece)
            written += len(piece)
            k += 1
    os.replace(path + ".part", path)


# ------------------------------------------------------------ running things

def resolve(program):
    found = shutil.which(program)
    if found is None:
        raise FileNotFoundError(program)
    return found


def run_once(argv, stdin=None, stdout="null", cwd=None):
    """Runs argv once; returns (wall seconds, CPU seconds). stdout is
    "null", "pipe" (drained by a cat that is not counted) or a file path
    (created anew)."""
    actions, close_after, reader = [], [], None
    null = os.open(os.devnull, os.O_RDWR)
    close_after.append(null)
    if stdin is not None:
        fd = os.open(stdin, os.O_RDONLY)
        close_after.append(fd)
        actions.append((os.POSIX_SPAWN_DUP2, fd, 0))
    else:
        actions.append((os.POSIX_SPAWN_DUP2, null, 0))
    if stdout == "null":
        actions.append((os.POSIX_SPAWN_DUP2, null, 1))
    elif stdout == "pipe":
        read_end, write_end = os.pipe()
        reader = os.posix_spawn(resolve("cat"), ["cat"], os.environ,
                                file_actions=[(os.POSIX_SPAWN_DUP2, read_end, 0),
                                              (os.POSIX_SPAWN_DUP2, null, 1),
                                              (os.POSIX_SPAWN_CLOSE, write_end)])
        os.close(read_end)
        close_after.append(write_end)
        actions.append((os.POSIX_SPAWN_DUP2, write_end, 1))
    else:
        fd = os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        close_after.append(fd)
        actions.append((os.POSIX_SPAWN_DUP2, fd, 1))
    actions.append((os.POSIX_SPAWN_DUP2, null, 2))
    here = os.getcwd()
    if cwd:
        os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(resolve(argv[0]), argv, os.environ, file_actions=actions)
        for fd in close_after:
            os.close(fd)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.chdir(here)
    if reader is not None:
        os.waitpid(reader, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(argv)} ended with status {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_utime + usage.ru_stime


class Case:
    """One command to time: argv, where its output goes, and what to clear
    before each run (outside the timing)."""

    def __init__(self, name, argv, stdin=None, stdout="null", cwd=None, before=None):
        self.name, self.argv, self.stdin, self.stdout, self.cwd, self.before = name, argv, stdin, stdout, cwd, before


def medians(cases, runs):
    """Interleaved runs after a warm-up each: {name: (wall, cpu)}."""
    samples = {case.name: [] for case in cases}
    for round_ in range(runs + 1):
        for case in cases:
            if case.before:
                case.before()
            try:
                result = run_once(case.argv, case.stdin, case.stdout, case.cwd)
            except (OSError, RuntimeError) as error:
                note(f"  {case.name}: {error}")
                samples[case.name] = None
                continue
            if round_ > 0 and samples[case.name] is not None:
                samples[case.name].append(result)
    out = {}
    for name, values in samples.items():
        if values:
            out[name] = (statistics.median(v[0] for v in values), statistics.median(v[1] for v in values))
    return out


def peak_mib(argv):
    """Peak resident memory of one run, by /usr/bin/time: a process started
    from this one would report this one's as its own (the counter carries
    over the exec)."""
    with tempfile.NamedTemporaryFile(mode="r") as out:
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = out.read().strip().splitlines()
    if done.returncode != 0 or not text or not text[-1].isdigit():
        return None
    return int(text[-1]) / 1024


def instructions(argv, stdin=None, cwd=None):
    """Instructions of a whole process (callgrind), all its threads."""
    with tempfile.NamedTemporaryFile() as out:
        stdin_file = open(stdin, "rb") if stdin else subprocess.DEVNULL
        try:
            done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}"] + argv,
                                  stdin=stdin_file, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cwd)
        finally:
            if stdin:
                stdin_file.close()
    found = re.search(rb"Collected : (\d+)", done.stderr)
    if done.returncode != 0 or not found:
        raise RuntimeError(f"callgrind of {' '.join(argv)} failed")
    return int(found.group(1))


def output_digest(argv, stdin=None):
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as source:
        done = subprocess.run(argv, stdin=source, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} ended with status {done.returncode}")
    return hashlib.sha256(done.stdout).hexdigest(), len(done.stdout)


def have(program):
    return shutil.which(program) is not None


# ------------------------------------------------------------------ printing

def ms(seconds):
    return f"{seconds * 1000:9.1f}"


def table(title, rows, builds, results, size=None):
    """rows: (label, {build label: case name}) for zenk, timed per build, or
    (label, case name) for a peer, timed once. The last columns: the
    baseline's wall time over this build's, and MB/s of this build."""
    note(f"\n{title}")
    head = f"  {'':30}" + "".join(f"{b.label + ' wall ms':>17}{'CPU ms':>10}" for b in builds)
    head += f"{'before/after':>14}" if len(builds) > 1 else ""
    head += f"{'MB/s':>8}" if size else ""
    note(head)
    for label, names in rows:
        if isinstance(names, str):
            names = {builds[0].label: names}
        line = f"  {label:30}"
        walls = []
        for b in builds:
            got = results.get(names.get(b.label, ""))
            walls.append(got[0] if got else None)
            line += f"{ms(got[0]):>17}{ms(got[1]):>10}" if got else f"{'':>17}{'':>10}"
        if len(builds) > 1:
            line += f"{walls[1] / walls[0]:13.2f}x" if walls[0] and walls[1] else f"{'':>14}"
        if size and walls[0]:
            line += f"{size / walls[0] / 1e6:8.0f}"
        note(line)


# ------------------------------------------------------------------ sections

PEERS_COMPRESS = [("gzip -1", ["gzip", "-1", "-c"]), ("libdeflate-gzip -1", ["libdeflate-gzip", "-1", "-c"]),
                  ("zstd -1", ["zstd", "-1", "-q", "-c"]), ("lz4 -1", ["lz4", "-1", "-q", "-c"])]
PEERS_DECOMPRESS = [("gzip -d", ["gzip", "-d", "-c"], ".gz"), ("libdeflate-gunzip", ["libdeflate-gzip", "-d", "-c"], ".gz"),
                    ("zstd -d", ["zstd", "-d", "-q", "-c"], ".zst"), ("lz4 -d", ["lz4", "-d", "-q", "-c"], ".lz4")]


def peers_present(peers):
    return [p for p in peers if have(p[1][0])]


def check_bytes(builds, sets, small_sets, work):
    note("\n== packed bytes ==")
    this = builds[0]
    for name, path in sets:
        reference = output_digest([this.cli, "compress", "-T", "1", path, "-"])
        counts = ["1", "2", "3", "4", "8", "0"]
        for b in builds:
            for threads in counts:
                got = output_digest([b.cli, "compress", "-T", threads, path, "-"])
                if got != reference:
                    fail(f"{name}: {b.label} compress -T {threads} writes other bytes than this build's -T 1")
            best = [output_digest([b.cli, "compress", "--best", "-T", t, path, "-"]) for t in ("1", "8")]
            if best[0] != best[1]:
                fail(f"{name}: {b.label} compress --best -T 8 writes other bytes than -T 1")
            if b is this:
                reference_best = best[0]
            elif best[0] != reference_best:
                fail(f"{name}: {b.label} compress --best writes other bytes than this build")
        packed = os.path.join(work, os.path.basename(path) + ".zk")
        with open(packed, "wb") as out:
            subprocess.run([this.cli, "compress", path, "-"], stdout=out, check=True, stderr=subprocess.DEVNULL)
        with open(path, "rb") as f:
            plain = hashlib.sha256(f.read()).hexdigest()
        for b in builds:
            if output_digest([b.cli, "decompress", packed, "-"])[0] != plain:
                fail(f"{name}: {b.label} decompress does not give back the input")
        note(f"  {name}: {reference[1]} packed bytes (--best {reference_best[1]}), the same from "
             f"{', '.join(b.label for b in builds)} at -T {', '.join(counts[:-1])} and every core")
    # The format's full search, on the parts callgrind counts (about 0.6 s a MiB).
    exhaustive = os.path.join(this.dir, "bench", "zenk-pack-exhaustive")
    if os.environ.get("FULL_SCAN", "1") != "0" and os.access(exhaustive, os.X_OK):
        for name, path in small_sets:
            if output_digest([exhaustive, path, "-"]) != output_digest([this.cli, "compress", path, "-"]):
                fail(f"{name}: compress writes other bytes than the full search")
            else:
                note(f"  {name}, {os.path.getsize(path) / MIB:.0f} MiB: the bytes of the full search")


def section_instructions(builds, small_sets, work):
    note(f"\n== instructions a byte (callgrind, {os.path.getsize(small_sets[0][1]) // MIB} MiB each) ==")
    for name, path in small_sets:
        size = os.path.getsize(path)
        rows = []
        for b in builds:
            packed = os.path.join(work, f"{b.label}-{os.path.basename(path)}.zk")
            with open(packed, "wb") as out:
                subprocess.run([b.cli, "compress", path, "-"], stdout=out, check=True, stderr=subprocess.DEVNULL)
            rows.append((f"zenk {b.label}: compress -T1", [b.cli, "compress", "-T", "1", path, "-"], None))
            rows.append((f"zenk {b.label}: decompress", [b.cli, "decompress", packed, "-"], None))
            best_part = os.path.join(work, f"best-part-{os.path.basename(path)}")
            prefix(path, best_part, max(size // 4, 1))
            rows.append((f"zenk {b.label}: --best -T1 (a quarter)", [b.cli, "compress", "--best", "-T", "1",
                                                                     best_part, "-"], size / max(size // 4, 1)))
        for label, argv in peers_present(PEERS_COMPRESS):
            rows.append((label, argv + [path], None))
        for label, argv, suffix in peers_present(PEERS_DECOMPRESS):
            packed = os.path.join(work, os.path.basename(path) + suffix)
            if not os.path.exists(packed):
                with open(packed, "wb") as out:
                    subprocess.run([a for a in PEERS_COMPRESS_FOR[suffix]] + [path], stdout=out, check=True)
            rows.append((label, argv + [packed], None))
        note(f"  {name}")
        for label, argv, scale in rows:
            try:
                count = instructions(argv)
            except (OSError, RuntimeError) as error:
                note(f"    {label:40} {error}")
                continue
            per_byte = count / size * (scale or 1)
            note(f"    {label:40} {per_byte:8.1f} a byte  ({count / 1e6:8.1f} M)")
    note("  start-up (instructions of a whole process)")
    for b in builds:
        note(f"    zenk-cli --version, {b.label:26} {instructions([b.cli, '--version']) / 1e6:6.2f} M")
    if have("gzip"):
        note(f"    gzip --version{'':28}{instructions(['gzip', '--version']) / 1e6:6.2f} M")
    one = os.path.join(work, "one4k")
    with open(small_sets[0][1], "rb") as f, open(one, "wb") as out:
        out.write(f.read(4096))
    for b in builds:
        note(f"    zenk-cli -c 4 KiB file, {b.label:23} {instructions([b.cli, '-c', one]) / 1e6:6.2f} M")
    if have("gzip"):
        note(f"    gzip -1 -c 4 KiB file{'':21}{instructions(['gzip', '-1', '-c', one]) / 1e6:6.2f} M")


PEERS_COMPRESS_FOR = {".gz": ["gzip", "-1", "-c"], ".zst": ["zstd", "-1", "-q", "-c"], ".lz4": ["lz4", "-1", "-q", "-c"]}


def compress_rows(builds, path, counts, cases, rows, extra=()):
    """A row per thread count: `zenk-cli compress [extra] -T N path -` of every build."""
    for threads in counts:
        names = {}
        for b in builds:
            key = f"{b.label} {' '.join(extra + ('-T' + threads,))}"
            cases.append(Case(key, [b.cli, "compress", *extra, "-T", threads, path, "-"]))
            names[b.label] = key
        rows.append((f"zenk {' '.join(extra + ('-T' + threads,))}", names))


def section_compress(builds, sets, runs):
    for name, path in sets:
        size = os.path.getsize(path)
        cases, rows = [], []
        compress_rows(builds, path, ("1", "2", "4", "8"), cases, rows)
        for label, argv in peers_present(PEERS_COMPRESS):
            cases.append(Case(label, argv + [path]))
            rows.append((label, label))
        results = medians(cases, runs)
        table(f"== compress {name}, {size / MIB:.0f} MiB to /dev/null: median of {runs} ==", rows, builds, results, size)
        note("  peak memory: " + ", ".join(
            f"{b.label} -T{t} {peak_mib([b.cli, 'compress', '-T', t, path, '-']) or 0:.1f} MiB"
            for b in builds for t in ("1", "8")))


def section_best(builds, sets, runs):
    for name, path in sets:
        size = os.path.getsize(path)
        cases, rows = [], []
        compress_rows(builds, path, ("1", "8"), cases, rows, ("--best",))
        results = medians(cases, runs)
        table(f"== compress --best {name}, {size / MIB:.0f} MiB: median of {runs} ==", rows, builds, results, size)
        note("  peak memory: " + ", ".join(
            f"{b.label} -T{t} {peak_mib([b.cli, 'compress', '--best', '-T', t, path, '-']) or 0:.0f} MiB"
            for b in builds for t in ("1", "8")))


def section_decompress(builds, sets, runs, work):
    for name, path in sets:
        size = os.path.getsize(path)
        base = os.path.join(work, os.path.basename(path))
        with open(base + ".zk", "wb") as out:
            subprocess.run([builds[0].cli, "compress", path, "-"], stdout=out, check=True, stderr=subprocess.DEVNULL)
        for suffix, argv in PEERS_COMPRESS_FOR.items():
            if have(argv[0]):
                with open(base + suffix, "wb") as out:
                    subprocess.run(argv + [path], stdout=out, check=True)
        target = os.path.join(work, "unpacked")

        def clear():
            if os.path.lexists(target):
                os.remove(target)

        cases, rows = [], []
        for where in ("pipe", "file"):
            names = {}
            for b in builds:
                key = f"{b.label} decompress to a {where}"
                if where == "pipe":
                    cases.append(Case(key, [b.cli, "decompress", base + ".zk", "-"], stdout="pipe"))
                else:
                    cases.append(Case(key, [b.cli, "decompress", base + ".zk", target], before=clear))
                names[b.label] = key
            rows.append((f"zenk, to a {where}", names))
            for label, argv, suffix in peers_present(PEERS_DECOMPRESS):
                key = f"{label} to a {where}"
                cases.append(Case(key, argv + [base + suffix], stdout="pipe" if where == "pipe" else target,
                                  before=None if where == "pipe" else clear))
                rows.append((f"{label}, to a {where}", key))
        results = medians(cases, runs)
        table(f"== decompress {name} ({size / MIB:.0f} MiB plain): median of {runs} ==", rows, builds, results, size)
        note(f"  packed: zenk {os.path.getsize(base + '.zk')}, " +
             ", ".join(f"{s[1:]} {os.path.getsize(base + s)}" for s in PEERS_COMPRESS_FOR if os.path.exists(base + s)))


def section_short(builds, sources, work):
    note("\n== short inputs through the C API (median microseconds a call) ==")
    outputs = {}
    for b in builds:
        program = os.path.join(work, f"short-{b.label}")
        header = os.path.join(b.source_dir(), "codec", "include")
        subprocess.run(["cc", "-O2", "-std=c99", "-D_POSIX_C_SOURCE=199309L", "-I", header,
                        os.path.join(ROOT, "bench", "short_inputs.c"), os.path.join(b.dir, "codec", "libzenk.a"),
                        "-lstdc++", "-lpthread", "-lm", "-o", program], check=True)
        done = subprocess.run([program] + sources, stdout=subprocess.PIPE, check=True, text=True)
        outputs[b.label] = {}
        for line in done.stdout.splitlines():
            file, size, kind, micros, digest = line.split()
            outputs[b.label][(os.path.basename(file), int(size), kind)] = (float(micros), digest)
    keys = list(outputs[builds[0].label])
    note(f"  {'':36}" + "".join(f"{b.label:>12}" for b in builds) + (f"{'before/after':>14}" if len(builds) > 1 else ""))
    for key in keys:
        values = [outputs[b.label].get(key) for b in builds]
        line = f"  {key[0][:14]:14} {key[1]:6} B {key[2]:12}" + "".join(
            f"{v[0]:12.1f}" if v else f"{'n/a':>12}" for v in values)
        if len(builds) > 1 and values[0] and values[1]:
            line += f"{values[1][0] / values[0][0]:13.2f}x"
            if values[0][1] != values[1][1]:
                fail(f"short input {key}: {builds[1].label} writes other bytes")
        note(line)


def clear_outputs(folder, suffix):
    def clear():
        for top, _, names in os.walk(folder):
            for n in names:
                if n.endswith(suffix):
                    os.remove(os.path.join(top, n))
    return clear


def tree_digest(folder, suffix):
    digest = hashlib.sha256()
    for top, _, names in sorted(os.walk(folder)):
        for n in sorted(names):
            if n.endswith(suffix):
                with open(os.path.join(top, n), "rb") as f:
                    digest.update(n.encode() + f.read())
    return digest.hexdigest()


def syscalls(argv, cwd):
    with tempfile.NamedTemporaryFile() as out:
        subprocess.run(["strace", "-f", "-c", "-o", out.name] + argv, cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = open(out.name).read()
    calls = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[-1] != "total" and parts[3].isdigit():
            calls[parts[-1]] = int(parts[3])
        elif parts and parts[-1] == "total":
            calls["total"] = int(parts[3])
    return calls


def section_files(builds, tree, runs, work):
    count = sum(len(f) for _, _, f in os.walk(tree))
    total = sum(os.path.getsize(os.path.join(t, n)) for t, _, f in os.walk(tree) for n in f)
    cases, rows = [], []
    digests = {}
    for b in builds:
        for threads in ("0", "1"):
            clear_outputs(tree, ".zenk")()
            subprocess.run([b.cli, "compress", "-r", "-T", threads, tree], check=True)
            digests[(b.label, threads)] = tree_digest(tree, ".zenk")
    clear_outputs(tree, ".zenk")()
    if len(set(digests.values())) != 1:
        fail(f"the small files: the builds or thread counts write other bytes: {digests}")
    for threads, label in (("0", "every core"), ("1", "-T1")):
        names = {}
        for b in builds:
            key = f"{b.label} -r {label}"
            cases.append(Case(key, [b.cli, "compress", "-r", "-T", threads, tree], before=clear_outputs(tree, ".zenk")))
            names[b.label] = key
        rows.append((f"zenk compress -r, {label}", names))
    if have("gzip"):
        cases.append(Case("gzip -1 -r -k", ["gzip", "-1", "-r", "-k", tree], before=clear_outputs(tree, ".gz")))
        rows.append(("gzip -1 -r -k", "gzip -1 -r -k"))
    results = medians(cases, runs)
    clear_outputs(tree, ".zenk")()
    clear_outputs(tree, ".gz")()
    table(f"== {count} files of 1-8 KiB ({total / MIB:.0f} MiB): median of {runs} ==", rows, builds, results)
    if "gzip -1 -r -k" in results:
        gz = results["gzip -1 -r -k"][0]
        note("  against gzip -1 -r -k (its wall time over zenk's): " + ", ".join(
            f"{b.label} {label} {gz / results[f'{b.label} -r {label}'][0]:.2f}x"
            for b in builds for label in ("every core", "-T1") if f"{b.label} -r {label}" in results))

    # One 4 KiB file, and the system calls of a batch.
    one = os.path.join(work, "single")
    os.makedirs(one, exist_ok=True)
    files = sorted(os.path.join(t, n) for t, _, f in os.walk(tree) for n in f)
    sizes = [os.path.getsize(p) for p in files]
    four = files[min(range(len(sizes)), key=lambda k: abs(sizes[k] - 4096))]
    for k in range(10):
        shutil.copy(files[k] if k else four, os.path.join(one, f"f{k}"))
    cases, rows = [], []
    names = {}
    for b in builds:
        key = f"{b.label} one file"
        cases.append(Case(key, [b.cli, "-k", "f0"], cwd=one, before=clear_outputs(one, ".zenk")))
        names[b.label] = key
    rows.append((f"zenk-cli -k, one {os.path.getsize(four)} B file", names))
    if have("gzip"):
        cases.append(Case("gzip one", ["gzip", "-1", "-k", "f0"], cwd=one, before=clear_outputs(one, ".gz")))
        rows.append(("gzip -1 -k, the same file", "gzip one"))
    results = medians(cases, max(runs, 11))
    clear_outputs(one, ".zenk")()
    clear_outputs(one, ".gz")()
    table("== one small file: median ==", rows, builds, results)
    if not have("strace"):
        note("  (no strace: the system calls are not counted)")
        return
    note("  system calls (strace -f -c), of a batch of 5 and of 10 files; an output costs the difference / 5")
    programs = [(f"zenk-cli -k, {b.label}", [b.cli, "-k"], ".zenk") for b in builds]
    programs += [(f"zenk-cli -k -T1, {b.label}", [b.cli, "-k", "-T1"], ".zenk") for b in builds]
    if have("gzip"):
        programs.append(("gzip -1 -k", ["gzip", "-1", "-k"], ".gz"))
    for label, argv, suffix in programs:
        counted = []
        for n in (5, 10):
            clear_outputs(one, suffix)()
            counted.append(syscalls(argv + [f"f{k}" for k in range(n)], one))
        clear_outputs(one, suffix)()
        per = (counted[1]["total"] - counted[0]["total"]) / 5
        note(f"    {label:34} {counted[0]['total']:4} and {counted[1]['total']:4}: {per:5.1f} an output")
    note("  syncs of one new file (strace -e trace=fsync,fdatasync)")
    packed = os.path.join(work, "one.zk")
    with open(packed, "wb") as out:
        subprocess.run([builds[0].cli, "compress", os.path.join(one, "f0"), "-"], stdout=out, check=True,
                       stderr=subprocess.DEVNULL)
    for b in builds:
        for form in (["decompress", packed, "new"], ["-d", "-o", "new", packed]):
            clear = os.path.join(one, "new")
            if os.path.exists(clear):
                os.remove(clear)
            calls = syscalls([b.cli] + form, one)
            note(f"    {b.label:10} zenk-cli {' '.join(form).replace(packed, 'one.zk'):28}"
                 f" {calls.get('fsync', 0) + calls.get('fdatasync', 0)} syncs")
    if os.path.exists(os.path.join(one, "new")):
        os.remove(os.path.join(one, "new"))


def section_large(builds, mixture, runs, work):
    size = os.path.getsize(mixture)
    reference = output_digest([builds[0].cli, "compress", "-T", "8", mixture, "-"])
    for b in builds:
        for threads in ("1", "8"):
            if output_digest([b.cli, "compress", "-T", threads, mixture, "-"]) != reference:
                fail(f"1 GiB mixture: {b.label} -T {threads} writes other bytes")
    cases, rows = [], []
    compress_rows(builds, mixture, ("1", "4", "8"), cases, rows)
    packed = os.path.join(work, "mixture.zk")
    with open(packed, "wb") as out:
        subprocess.run([builds[0].cli, "compress", mixture, "-"], stdout=out, check=True, stderr=subprocess.DEVNULL)
    names = {}
    for b in builds:
        key = f"{b.label} decompress"
        cases.append(Case(key, [b.cli, "decompress", packed, "-"], stdout="pipe"))
        names[b.label] = key
    rows.append(("zenk decompress, to a pipe", names))
    for label, argv in peers_present(PEERS_COMPRESS[:1] + PEERS_COMPRESS[2:3]):
        cases.append(Case(label, argv + [mixture]))
        rows.append((label, label))
    results = medians(cases, runs)
    table(f"== 1 GiB mixture ({size / MIB:.0f} MiB): median of {runs} ==", rows, builds, results, size)
    os.remove(packed)


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
    builds = [Build("this", build_dir)]
    if os.environ.get("BASELINE"):
        builds.append(Build("baseline", os.environ["BASELINE"]))
    size = int(os.environ.get("SIZE", "4")) * MIB
    runs = int(os.environ.get("RUNS", "5"))
    only = set(filter(None, os.environ.get("ONLY", "").split(",")))
    wanted = lambda section: not only or section in only
    data = os.path.abspath(os.environ.get("DATA", os.path.join(ROOT, "build", "bench-data")))
    os.makedirs(data, exist_ok=True)

    text, lib = os.path.join(data, "text32m"), os.path.join(data, "lib32m")
    if not os.path.exists(text):
        make_text(text, 32 * MIB)
    if not os.path.exists(lib):
        make_libraries(lib, 32 * MIB)
    sets = [("man pages", text), ("libraries", lib)]
    small_sets = []
    for name, path in sets:
        part = f"{path[:-3]}{size // MIB}m-part"
        prefix(path, part, size)
        small_sets.append((name, part))
    note(f"zenk speed: {', '.join(f'{b.label} {b.dir}' for b in builds)}; data in {data}: "
         f"{', '.join(f'{n} {os.path.getsize(p) / MIB:.1f} MiB' for n, p in sets)}; {os.cpu_count()} cores")
    missing = [p for p in ("valgrind", "gzip", "libdeflate-gzip", "zstd", "lz4") if not have(p)]
    if missing:
        note(f"missing, left out: {', '.join(missing)} (scripts/install-deps.sh bench)")

    installer = os.path.join(ROOT, "scripts", "install-deps.sh")
    if os.environ.get("NO_INSTALL") != "1" and subprocess.run([installer, "bench"]).returncode != 0:
        note("scripts/install-deps.sh bench failed: going on with what is installed")
    work = tempfile.mkdtemp(prefix="work-", dir=data)
    try:
        if wanted("check"):
            check_bytes(builds, sets, small_sets, work)
        if wanted("instructions") and have("valgrind"):
            section_instructions(builds, small_sets, work)
        if wanted("compress"):
            section_compress(builds, sets, runs)
        if wanted("best"):
            section_best(builds, sets, max(1, min(runs, 3)))
        if wanted("decompress"):
            section_decompress(builds, sets, runs, work)
        if wanted("short"):
            section_short(builds, [p for _, p in sets], work)
        if wanted("files"):
            tree = os.path.join(data, "small-files")
            make_small_files(tree, [text, lib])
            section_files(builds, tree, runs, work)
        if os.environ.get("LARGE") == "1" and (wanted("large") or not only):
            mixture = os.path.join(data, "mix1g")
            make_mixture(mixture, [text, lib], 1024 * MIB)
            section_large(builds, mixture, max(1, min(runs, 3)), work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        note(f"\n{len(failures)} check(s) failed:\n  " + "\n  ".join(failures))
        return 1
    note("\nall checks passed: the packed bytes are the same" + (" as the baseline's" if len(builds) > 1 else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
