"""Where the package lies in a file, and its content once decompressed.

Page: doc/format.md, the first paragraph, "The layout" and "Compression
methods". The coders (NRV2E from libucl, LZMA from Python's lzma module) are
called, not re-implemented.
"""

import ctypes
import ctypes.util
import lzma
import struct

METHOD1_SLICE = 65536


class Refused(Exception):
    """The package is refused before any file is written (`ztrx apply` exit 3)."""


class Unsupported(Exception):
    """A valid package this decoder cannot decode with the libraries it calls."""


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def u64(data, offset):
    return struct.unpack_from("<Q", data, offset)[0]


# --- Where the package starts and ends -------------------------------------

def package_bytes(file_bytes):
    """The package part of an installer file, or the file itself when bare."""
    if file_bytes[:2] != b"MZ":
        return file_bytes
    if len(file_bytes) < 64:
        raise Refused("no package: a file starting with MZ shorter than 64 bytes")
    headers = file_bytes[:65536]  # where `ztrx apply` reads the headers from
    pe = u32(file_bytes, 0x3C)
    table = pe + 248  # after "PE\0\0", the COFF header and a PE32 optional header, whatever its size field says
    section_count = u16(file_bytes, pe + 6) if pe + 8 <= len(file_bytes) else None
    if section_count is None or table + 40 * section_count > len(headers):
        raise Refused("no package: the section table does not lie inside the file")
    start = 0
    for i in range(section_count):
        section = table + 40 * i
        start = max(start, (u32(file_bytes, section + 20) + u32(file_bytes, section + 16)) % 2**32)
    if start >= len(file_bytes):
        raise Refused("no package: the file ends at or before its PackageOffset")
    end = len(file_bytes)
    certificate = certificate_table(file_bytes, pe)
    if certificate is not None:
        offset, size = certificate
        if size != 0 and offset >= start and offset + size == len(file_bytes):
            end = offset
    if end <= start:
        raise Refused("no package: the installer holds no byte of package")
    return file_bytes[start:end]


def certificate_table(data, pe):
    """Data directory 4 (a file offset and a size), or None when the header has none."""
    if pe + 26 > len(data):
        return None
    count_at, directories_at = {0x10B: (116, 120), 0x20B: (132, 136)}.get(u16(data, pe + 24), (None, None))
    if count_at is None or pe + directories_at + 5 * 8 > len(data) or u32(data, pe + count_at) <= 4:
        return None
    return u32(data, pe + directories_at + 32), u32(data, pe + directories_at + 36)


# --- The content -----------------------------------------------------------

def content_of(package):
    """The decompressed content: the run of entries."""
    if len(package) == 0:
        return b""  # an empty package installs nothing
    method = package[0]
    if method == 0:
        return bytes(package[1:])
    if method == 1:
        return method1_content(package)
    if method == 2:
        return method2_content(package)
    raise Refused("Неизвестный метод сжатия! (Unknown compression method!)")


def unpacked_size_of(package):
    if len(package) < 5:
        raise Refused("Неверный файл обновления. (the UnpackedSize is cut off)")
    # Any u32 is taken: a content above 64 MiB is read forward, never asked
    # for in one read.
    return u32(package, 1)


_ucl = None


def ucl_library():
    global _ucl
    if _ucl is None:
        name = ctypes.util.find_library("ucl") or "libucl.so.1"
        _ucl = ctypes.CDLL(name)
        _ucl.ucl_nrv2e_decompress_safe_8.argtypes = [
            ctypes.c_char_p, ctypes.c_uint, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint), ctypes.c_void_p]
        _ucl.ucl_nrv2e_decompress_safe_8.restype = ctypes.c_int
    return _ucl


LARGEST_METHOD1_BLOCK = 65536 + 65536 // 8 + 256  # decoded, and compressed


def method1_content(package):
    unpacked_size = unpacked_size_of(package)
    content = bytearray()
    position = 5
    while len(content) < unpacked_size:
        if position + 4 > len(package):
            break  # the blocks end here: the content is what they delivered
        block_length = u32(package, position)
        position += 4
        if block_length > LARGEST_METHOD1_BLOCK or block_length > len(package) - position:
            raise Refused("Неверный файл обновления. (a block length past its bound or the end of the file)")
        block = bytes(package[position:position + block_length])
        position += block_length
        output = ctypes.create_string_buffer(LARGEST_METHOD1_BLOCK)
        output_length = ctypes.c_uint(LARGEST_METHOD1_BLOCK)
        result = ucl_library().ucl_nrv2e_decompress_safe_8(
            block, len(block), output, ctypes.byref(output_length), None)
        if result != 0 or block_length == 0:
            raise Refused("Неверный файл обновления. (an NRV2E block does not decode: error %d)" % result)
        content += output.raw[:output_length.value]
    return bytes(content[:unpacked_size])


def method2_content(package):
    unpacked_size = unpacked_size_of(package)
    if len(package) < 10:
        raise Refused("Неверный файл обновления. (the LZMA properties are cut off)")
    lc_lp_pb = package[5]
    if lc_lp_pb >= 225:
        raise Refused("Неверный файл обновления. (lc, lp or pb out of range)")
    lc = lc_lp_pb % 9
    lp = (lc_lp_pb // 9) % 5
    pb = lc_lp_pb // 45
    dictionary = u32(package, 6)
    if lc + lp > 4:
        # Valid for the format, but liblzma (behind Python's lzma) takes lc + lp <= 4 only.
        raise Unsupported("lc + lp = %d: Python's lzma module decodes only lc + lp <= 4" % (lc + lp))
    # A match reaches back at most the dictionary size (at least 4 KiB) and never before the first
    # byte; the content is never longer than UnpackedSize, so a dictionary cut to it decodes the
    # same (liblzma takes 4 KiB to 1.5 GiB).
    dictionary = max(4096, min(dictionary, unpacked_size, 1536 << 20))
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": dictionary, "lc": lc, "lp": lp, "pb": pb}]
    if unpacked_size == 0:
        return b""  # reads no byte of the stream
    stream = bytes(package[10:])
    content = lzma_decode(stream, filters, unpacked_size)
    if len(content) < unpacked_size:
        raise Refused("Неверный файл обновления. (the LZMA stream ends before UnpackedSize bytes)")
    # The page adds a look-ahead rule: after the symbol that completes UnpackedSize bytes the decoder
    # normalises, and a stream without the byte that may need is refused. Whether that byte is needed
    # depends on the range decoder's state, which Python's lzma module does not show: not checked here.
    return content


def lzma_decode(stream, filters, size):
    """Up to `size` bytes of a raw LZMA stream; a stream that breaks before them is refused."""
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=filters)
    try:
        return decoder.decompress(stream, max_length=size)
    except lzma.LZMAError as error:
        raise Refused("Неверный файл обновления. (the LZMA stream breaks: %s)" % error)
