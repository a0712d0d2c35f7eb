"""ZENK packed streams, as the gzip, lzma and bz2 modules offer theirs.

compress(data, *, best=False, threads=0) packs a bytes-like object, and
decompress(data) unpacks one; open() opens a packed file as a file object,
as gzip.open does, and ZenkFile is its class; Compressor and Decompressor
pack and unpack in pieces, as lzma.LZMACompressor and LZMADecompressor do.

zenk.Error (a ValueError) is raised for packed data outside the format, and
zenk.TruncatedError (a zenk.Error and an EOFError) for a stream that ends
before its end marker.

A packed file may hold several streams one after the other ("ab" appends
one, and so does cat): decompress and open read them all in order, as every
reader of a whole input does (zenk-cli -d as well). Zero bytes after the
last stream are padding, ignored; other bytes after a complete stream that
are no complete stream raise zenk.Error naming their offset, and none of
their plain bytes is returned. A Decompressor reads one stream and leaves
the bytes after it in unused_data, as lzma.LZMADecompressor does.
"""
import builtins
import io
import os
import tempfile
import threading

from ._zenk import (Compressor, Decompressor, Error, TruncatedError, __version__, _thread_request,
                    compress, decompress)

__all__ = ["Compressor", "Decompressor", "Error", "TruncatedError", "ZenkFile", "compress",
           "decompress", "open"]

READ_BUFFER_SIZE = 128 * 1024  # packed bytes read from the file at a time
_HELD_IN_MEMORY = 4 << 20  # a later stream's plain bytes held in memory, then on disk

_MODES = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "x": "xb", "xb": "xb", "a": "ab", "ab": "ab"}


class _StreamReader(io.RawIOBase):
    """The plain bytes of the packed streams in a file object, one stream
    after the other; seeks forward by reading on and backward by starting
    again from where the file was when it was opened.

    The first stream's bytes are handed out as they are unpacked. A later
    stream's wait in a spooled temporary file until it is complete, so that
    a tail that is no complete stream gives none of its bytes."""

    def __init__(self, fileobj):
        self._fp = fileobj
        try:
            self._start = fileobj.tell() if fileobj.seekable() else None
        except (AttributeError, OSError):
            self._start = None
        self._pos = 0  # plain bytes read
        self._size = -1  # the plain size, once the end was reached
        self._begin()

    def _begin(self):
        self._decompressor = Decompressor()
        self._eof = False
        self._held = None  # the later stream's plain bytes while it is read
        self._serving = None  # a complete later stream's, being handed out
        self._offset = 0  # packed bytes of the complete streams
        self._fed = 0  # packed bytes given to the stream being read
        self._zeros = True  # and they are all zero
        self._next = b""  # packed bytes after a stream, for the next

    def readable(self):
        return True

    def seekable(self):
        return self._start is not None

    def readinto(self, buffer):
        with memoryview(buffer) as view, view.cast("B") as out:
            if not out:
                return 0
            while True:
                if self._serving is not None:
                    count = self._serving.readinto(out)
                    if count:
                        self._pos += count
                        return count
                    self._serving.close()
                    self._serving = None
                if self._eof:
                    return 0
                if self._decompressor.eof:
                    self._next_stream()
                    continue
                plain = self._unpack(len(out))
                if plain is None:
                    return None  # a non-blocking file with nothing yet
                if plain:
                    count = len(plain)
                    out[:count] = plain
                    self._pos += count
                    return count

    # Unpacks more of the stream being read: returns the first stream's next
    # plain bytes, at most `size` of them, or b"" when the bytes went to the
    # held file or there were none.
    def _unpack(self, size):
        first = self._held is None
        if not self._decompressor.needs_input:
            return self._decompressor.decompress(b"", size)
        packed, self._next = self._next or self._fp.read(READ_BUFFER_SIZE), b""
        if packed is None:
            return None
        if not packed and not first and self._fed == 0:
            self._end()  # nothing after the last stream
            return b""
        self._fed += len(packed)
        self._zeros = self._zeros and not packed.strip(b"\0")
        try:
            if not packed:
                plain = self._decompressor.flush()  # TruncatedError short of the end
            elif first:
                return self._decompressor.decompress(packed, size)
            else:
                plain = self._decompressor.decompress(packed)
        except Error:
            if first:
                raise
            self._tail()
            return b""
        if first:
            return plain
        self._held.write(plain)
        return b""

    # A stream is complete: hand out its held bytes, and read on.
    def _next_stream(self):
        rest = self._decompressor.unused_data
        self._offset += self._fed - len(rest)
        if self._held is not None:
            self._held.seek(0)
            self._serving = self._held
        self._decompressor = Decompressor()
        self._held = tempfile.SpooledTemporaryFile(max_size=_HELD_IN_MEMORY)
        self._fed = 0
        self._zeros = True
        self._next = rest

    # The stream after the last complete one broke: zero padding, or a tail.
    def _tail(self):
        count = self._fed
        while True:
            packed = self._fp.read(READ_BUFFER_SIZE)
            if not packed:
                break
            count += len(packed)
            self._zeros = self._zeros and not packed.strip(b"\0")
        self._end()
        if not self._zeros:
            raise Error(f"Packed data ends in a tail of {count} byte{'s' if count != 1 else ''} "
                        f"at offset {self._offset} that is no complete stream")

    def _end(self):
        if self._held is not None:
            self._held.close()
            self._held = None
        self._eof = True
        self._size = self._pos

    def _rewind(self):
        self._fp.seek(self._start)
        if self._serving is not None:
            self._serving.close()
        if self._held is not None:
            self._held.close()
        self._pos = 0
        self._begin()

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            # The plain size is known only once the whole file was read.
            if self._size < 0:
                while self.read(io.DEFAULT_BUFFER_SIZE):
                    pass
            offset += self._size
        elif whence != io.SEEK_SET:
            raise ValueError(f"Invalid whence ({whence!r}, should be 0, 1 or 2)")
        if offset < self._pos:
            if self._start is None:
                raise io.UnsupportedOperation("the packed file cannot seek back")
            self._rewind()
        offset = max(offset - self._pos, 0)
        while offset > 0:
            got = self.read(min(io.DEFAULT_BUFFER_SIZE, offset))
            if not got:
                break
            offset -= len(got)
        return self._pos

    def tell(self):
        return self._pos


class ZenkFile(io.BufferedIOBase):
    """A packed file opened for reading ("rb") or writing ("wb", "xb", "ab").

    Reading yields the plain bytes of every stream in the file in order,
    raises zenk.Error for packed data outside the format and
    zenk.TruncatedError (an EOFError) for a stream cut short. tell() counts
    plain bytes; seek() reads on, or starts again for a place behind. Writing
    packs what is written and ends the stream on close(); seek() then goes
    forward only, writing zero bytes, as GzipFile does. A write cut short (by
    KeyboardInterrupt or an error of the file) leaves the stream unfinished:
    close() then closes the file without ending it, and raises nothing new.

    threads is 0 (every core) to 64, as for compress. With best=True both
    parses are held in memory until close(), as for Compressor.

    Calls from several threads take turns on a lock, as in GzipFile.
    """

    _fileobj = None  # until the file is opened

    def __init__(self, filename=None, mode="rb", *, fileobj=None, best=False, threads=0):
        self._lock = threading.RLock()
        # Every argument is checked before a file is opened or truncated.
        if mode not in _MODES:
            raise ValueError(f"Invalid mode: {mode!r}")
        if filename is None and fileobj is None:
            raise TypeError("ZenkFile needs a filename or a fileobj")
        mode = _MODES[mode]
        # The Compressor checks threads; reading packs nothing and checks its
        # type alone.
        if mode == "rb":
            _thread_request(threads)
            compressor = None
        else:
            compressor = Compressor(best=bool(best), threads=threads)
        self._owns = fileobj is None
        if fileobj is None:
            fileobj = builtins.open(filename, mode)
        self._fileobj = fileobj
        self.mode = "rb" if mode == "rb" else "wb"
        name = filename if filename is not None else getattr(fileobj, "name", "")
        if isinstance(name, os.PathLike):
            name = os.fspath(name)
        self._name = name if isinstance(name, (str, bytes)) else ""
        if compressor is None:
            self._buffer = io.BufferedReader(_StreamReader(fileobj), READ_BUFFER_SIZE)
        else:
            self._compressor = compressor
            self._offset = 0  # plain bytes written
            self._broken = False  # a write was cut short: the stream cannot end

    @property
    def name(self):
        """The name of the file, or "" for a file object without one."""
        return self._name

    def __repr__(self):
        return f"<zenk {self._name!r} {self.mode} {id(self):#x}>"

    def fileno(self):
        """The file descriptor of the underlying file."""
        return self._fileobj.fileno()

    def readable(self):
        """True when opened for reading."""
        self._check_open()
        return self.mode == "rb"

    def writable(self):
        """True when opened for writing."""
        self._check_open()
        return self.mode == "wb"

    def seekable(self):
        """True where the underlying file can seek (reading), or always
        (writing, forward only)."""
        self._check_open()
        return self._buffer.seekable() if self.mode == "rb" else True

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check(self, reading):
        self._check_open()
        if reading != (self.mode == "rb"):
            raise io.UnsupportedOperation("not open for " + ("reading" if reading else "writing"))

    def read(self, size=-1):
        """Reads up to size plain bytes (all to the end for a negative size)."""
        self._check(True)
        with self._lock:
            return self._buffer.read(size)

    def read1(self, size=-1):
        """Reads up to size plain bytes with at most one read of the file."""
        self._check(True)
        with self._lock:
            return self._buffer.read1(size)

    def readinto(self, buffer):
        """Reads plain bytes into a writable buffer; returns their count."""
        self._check(True)
        with self._lock:
            return self._buffer.readinto(buffer)

    def readline(self, size=-1):
        """Reads one line of plain bytes, up to size bytes."""
        self._check(True)
        with self._lock:
            return self._buffer.readline(size)

    def peek(self, size=0):
        """Returns plain bytes ahead without taking them (at least one, short
        of the end)."""
        self._check(True)
        with self._lock:
            return self._buffer.peek(size)

    def write(self, data):
        """Packs a bytes-like object; returns its length in bytes."""
        self._check(False)
        with self._lock, memoryview(data) as view:
            try:
                self._fileobj.write(self._compressor.compress(view))
            except BaseException:
                self._broken = True
                raise
            self._offset += view.nbytes
            return view.nbytes

    def tell(self):
        """The position in the plain bytes."""
        self._check_open()
        with self._lock:
            return self._buffer.tell() if self.mode == "rb" else self._offset

    def seek(self, offset, whence=io.SEEK_SET):
        """Goes to a position in the plain bytes; returns it. Reading goes
        back by reading again from the start, and takes io.SEEK_END by
        reading to the end; writing goes forward only, writing zero bytes."""
        self._check_open()
        with self._lock:
            if self.mode == "rb":
                return self._buffer.seek(offset, whence)
            if whence == io.SEEK_CUR:
                offset += self._offset
            elif whence != io.SEEK_SET:
                raise ValueError("Seek from end not supported")
            if offset < self._offset:
                raise OSError("Negative seek in write mode")
            zeros = bytes(min(offset - self._offset, 1 << 20))
            while self._offset < offset:
                self.write(zeros[:offset - self._offset])
            return self._offset

    def flush(self):
        """Flushes the underlying file (the packed stream ends on close)."""
        self._check_open()
        if self.mode == "wb":
            with self._lock:
                self._fileobj.flush()

    def close(self):
        """Ends the packed stream when writing, unless a write was cut short,
        and closes the file when it was opened by name."""
        with self._lock:
            if self.closed or self._fileobj is None:
                return  # closed, or never opened: its arguments were refused
            try:
                if self.mode == "rb":
                    self._buffer.close()
                elif not self._broken:
                    self._fileobj.write(self._compressor.flush())
            finally:
                try:
                    super().close()  # flushes the file first
                finally:
                    if self._owns:
                        self._fileobj.close()


def open(filename, mode="rb", *, best=False, threads=0, encoding=None, errors=None,
         newline=None):
    """Opens a packed file, by path or as a file object, as gzip.open does.

    mode is "rb", "wb", "xb" or "ab" ("r", "w", "x", "a" too), or one of
    them with "t" for text through io.TextIOWrapper with encoding, errors
    and newline. best packs as zenk-cli --best does, holding both parses in
    memory until close (see Compressor); threads (0 to 64, 0: every core)
    never changes the bytes. Returns a ZenkFile, or an io.TextIOWrapper.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"Invalid mode: {mode!r}")
    elif encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text mode only")
    binary_mode = mode.replace("t", "")
    if binary_mode not in _MODES:
        raise ValueError(f"Invalid mode: {mode!r}")
    if isinstance(filename, (str, bytes, os.PathLike)):
        binary = ZenkFile(filename, binary_mode, best=best, threads=threads)
    elif hasattr(filename, "read") or hasattr(filename, "write"):
        binary = ZenkFile(None, binary_mode, fileobj=filename, best=best, threads=threads)
    else:
        raise TypeError("filename must be a str, bytes, os.PathLike or file object")
    if "t" in mode:
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
