"""ZENK packed streams.

compress(data, best=False) and decompress(data) work on whole bytes;
open(path, "rb" / "wb") reads and writes packed files as file objects, as
gzip.open does; Compressor and Decompressor pack and unpack in pieces.
zenk.Error (a ValueError) is raised for packed data outside the format.
"""
import builtins
import io
import os

from ._zenk import Compressor, Decompressor, Error, __version__, compress, decompress

__all__ = ["Compressor", "Decompressor", "Error", "ZenkFile", "compress", "decompress", "open"]

_PIECE = 1 << 16  # packed bytes read from the file at a time


class _PackedReader(io.RawIOBase):
    """The plain bytes of a packed file object, for io.BufferedReader."""

    def __init__(self, fileobj):
        self._fileobj = fileobj
        self._decompressor = Decompressor()
        self._pending = memoryview(b"")
        self._ended = False

    def readable(self):
        return True

    def readinto(self, buffer):
        while not self._pending:
            if self._ended:
                return 0
            packed = self._fileobj.read(_PIECE)
            if packed:
                plain = self._decompressor.decompress(packed)
                if self._decompressor.eof:
                    plain += self._decompressor.flush()
                    self._ended = True
            else:
                plain = self._decompressor.flush()  # raises Error when cut short
                self._ended = True
            self._pending = memoryview(plain)
        with memoryview(buffer) as view, view.cast("B") as out:
            count = min(len(out), len(self._pending))
            out[:count] = self._pending[:count]
        self._pending = self._pending[count:]
        return count


class ZenkFile(io.BufferedIOBase):
    """A packed file opened for reading ("rb") or writing ("wb", "xb").

    Reading yields the plain bytes and raises zenk.Error when the packed data
    is outside the format; writing packs what is written and ends the stream
    on close(). Not seekable.
    """

    def __init__(self, filename=None, mode="rb", *, fileobj=None, best=False, threads=0):
        mode = mode.replace("b", "")
        if mode not in ("r", "w", "x"):
            raise ValueError(f"Invalid mode: {mode!r}")
        self._owns = fileobj is None
        if fileobj is None:
            fileobj = builtins.open(filename, mode + "b")
        self._fileobj = fileobj
        self._mode = mode
        self.name = getattr(fileobj, "name", filename)
        if mode == "r":
            self._reader = io.BufferedReader(_PackedReader(fileobj))
        else:
            self._compressor = Compressor(best, threads)

    def readable(self):
        return self._mode == "r"

    def writable(self):
        return self._mode != "r"

    def seekable(self):
        return False

    def _check(self, reading):
        if self.closed:
            raise ValueError("I/O operation on closed file")
        if reading != self.readable():
            raise io.UnsupportedOperation("not open for " + ("reading" if reading else "writing"))

    def read(self, size=-1):
        self._check(True)
        return self._reader.read(size)

    def read1(self, size=-1):
        self._check(True)
        return self._reader.read1(size)

    def readinto(self, buffer):
        self._check(True)
        return self._reader.readinto(buffer)

    def readline(self, size=-1):
        self._check(True)
        return self._reader.readline(size)

    def peek(self, size=0):
        self._check(True)
        return self._reader.peek(size)

    def write(self, data):
        self._check(False)
        with memoryview(data) as view:
            self._fileobj.write(self._compressor.compress(view))
            return view.nbytes

    def close(self):
        if self.closed:
            return
        try:
            if self._mode != "r":
                self._fileobj.write(self._compressor.flush())
        finally:
            try:
                if self._owns:
                    self._fileobj.close()
            finally:
                super().close()


def open(filename, mode="rb", *, best=False, threads=0, encoding=None, errors=None,
         newline=None):
    """Opens a packed file, by path or as a file object, as gzip.open does.

    mode is "rb", "wb" or "xb" ("r", "w", "x" too), or with "t" for text
    through io.TextIOWrapper. best packs as zenk-cli compress --best does;
    threads never changes the bytes.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"Invalid mode: {mode!r}")
    elif encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text mode only")
    binary_mode = mode.replace("t", "")
    if isinstance(filename, (str, bytes, os.PathLike)):
        binary = ZenkFile(filename, binary_mode, best=best, threads=threads)
    elif hasattr(filename, "read") or hasattr(filename, "write"):
        binary = ZenkFile(None, binary_mode, fileobj=filename, best=best, threads=threads)
    else:
        raise TypeError("filename must be a path or a file object")
    if "t" in mode:
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
