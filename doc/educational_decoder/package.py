"""Where the package lies in a file, and its content once decompressed.

Page: doc/format.md, the first paragraph, "The layout" and "Compression
methods". The coders (NRV2E from libucl, LZMA from Python's lzma module) are
called, not re-implemented.
"""

import ctypes
import ctypes.util
import lzma
import struct

LARGEST_UNPACKED_SIZE = 2**31 - 1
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
    image = pe_section_table_end(file_bytes)
    if image is None:
        raise Refused("no package: the file starts with MZ but has no readable PE section table")
    start, certificate_table = image
    end = len(file_bytes)
    if certificate_table is not None and certificate_table >= start:
        end = min(end, certificate_table)
    return file_bytes[start:end]


def pe_section_table_end(data):
    """(PackageOffset, file offset of the certificate table or None)."""
    if len(data) < 0x40:
        return None
    pe = u32(data, 0x3C)
    if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        return None
    section_count = u16(data, pe + 6)
    optional_size = u16(data, pe + 20)
    optional = pe + 24
    table = optional + optional_size
    if table + 40 * section_count > len(data):
        return None
    package_offset = 0
    for i in range(section_count):
        section = table + 40 * i
        size_of_raw_data = u32(data, section + 16)
        pointer_to_raw_data = u32(data, section + 20)
        package_offset = max(package_offset, pointer_to_raw_data + size_of_raw_data)
    certificate_table = None
    if optional_size >= 2:
        magic = u16(data, optional)
        directories = {0x10B: 96, 0x20B: 112}.get(magic)
        if directories is not None and optional_size >= directories + 5 * 8:
            offset = u32(data, optional + directories + 4 * 8)
            size = u32(data, optional + directories + 4 * 8 + 4)
            if size != 0:
                certificate_table = offset
    return package_offset, certificate_table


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
    size = u32(package, 1)
    if size > LARGEST_UNPACKED_SIZE:
        raise Refused("Неверный файл обновления. (UnpackedSize above 2 GiB - 1)")
    return size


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


def method1_content(package):
    unpacked_size = unpacked_size_of(package)
    content = bytearray()
    position = 5
    while len(content) < unpacked_size:
        if position + 4 > len(package):
            break  # "at most UnpackedSize bytes": the content ends with the last whole block
        block_length = u32(package, position)
        position += 4
        if block_length > len(package) - position:
            raise Refused("Неверный файл обновления. (a block runs past the end of the file)")
        block = bytes(package[position:position + block_length])
        position += block_length
        capacity = min(METHOD1_SLICE, unpacked_size - len(content))
        output = ctypes.create_string_buffer(capacity)
        output_length = ctypes.c_uint(capacity)
        result = ucl_library().ucl_nrv2e_decompress_safe_8(
            block, len(block), output, ctypes.byref(output_length), None)
        if result != 0:
            raise Refused("Неверный файл обновления. (an NRV2E block does not decode: error %d)" % result)
        content += output.raw[:output_length.value]
    return bytes(content)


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
    # The content is the dictionary: no distance reaches further back than it,
    # so a smaller dictionary decodes the same (liblzma takes 4 KiB to 1.5 GiB).
    dictionary = max(4096, min(dictionary, unpacked_size, 1536 << 20))
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": dictionary, "lc": lc, "lp": lp, "pb": pb}]
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=filters)
    try:
        content = decoder.decompress(bytes(package[10:]), max_length=unpacked_size)
    except lzma.LZMAError as error:
        raise Refused("Неверный файл обновления. (the LZMA stream breaks: %s)" % error)
    if len(content) < unpacked_size:
        raise Refused("Неверный файл обновления. (the LZMA stream ends before UnpackedSize bytes)")
    return content
