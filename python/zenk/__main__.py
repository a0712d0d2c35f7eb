"""python -m zenk: a small command line, as python -m gzip is.

Packs each FILE into FILE.zenk, or with -d unpacks FILE.zenk into FILE,
keeping the input; without FILE, or with -, from standard input to standard
output. -c writes standard output; --best packs smaller.
"""
import argparse
import shutil
import sys

import zenk

SUFFIX = ".zenk"


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m zenk", description=__doc__.splitlines()[0])
    parser.add_argument("-d", "--decompress", action="store_true", help="unpack")
    parser.add_argument("-c", "--stdout", action="store_true", help="write to standard output")
    parser.add_argument("--best", action="store_true", help="pack smaller, at a few MB/s")
    parser.add_argument("files", nargs="*", metavar="FILE")
    arguments = parser.parse_args(argv)
    status = 0
    for name in arguments.files or ["-"]:
        try:
            status = max(status, _convert(name, arguments))
        except (OSError, zenk.Error) as error:
            print(f"python -m zenk: {name}: {error}", file=sys.stderr)
            status = 1
    return status


def _convert(name, arguments):
    to_stdout = arguments.stdout or name == "-"
    if arguments.decompress:
        if not to_stdout and not name.endswith(SUFFIX):
            print(f"python -m zenk: {name}: unknown suffix -- ignored", file=sys.stderr)
            return 2
        source = zenk.open(sys.stdin.buffer if name == "-" else name, "rb")
        target = sys.stdout.buffer if to_stdout else open(name[:-len(SUFFIX)], "xb")
    else:
        source = sys.stdin.buffer if name == "-" else open(name, "rb")
        target = zenk.open(sys.stdout.buffer if to_stdout else name + SUFFIX, "wb" if to_stdout else "xb",
                           best=arguments.best)
    with source, target:
        shutil.copyfileobj(source, target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
