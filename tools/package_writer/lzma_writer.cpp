// Method 2: the LZMA SDK's encoder over the whole content.
#include <LzmaEnc.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "package/lzma_content.h"
#include "tools/package_writer/package_writer.h"

namespace ztrx::writer {
namespace {

// Both callbacks ignore the allocator argument, so the single kEncoderAllocator can be passed to
// the encoder for its main and its big allocations alike.
void* AllocateForEncoder(ISzAllocPtr, std::size_t size) { return std::malloc(size); }
void FreeForEncoder(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kEncoderAllocator = {AllocateForEncoder, FreeForEncoder};

// vtable must stay the first member: the SDK hands back the address of vtable, and ReportProgress
// casts that address back to the whole bridge. callback points at LzmaOptions::progress, so a
// bridge must not outlive the options it was built from.
struct ProgressBridge {
  ICompressProgress vtable;
  const std::function<void(std::uint64_t)>* callback;
};

// An input size equal to (UInt64)-1 is the SDK's mark for an unknown size and is not passed on, so
// the callback only ever sees real byte counts. The output size is ignored, and returning SZ_OK
// every time means progress reporting can never stop the encoder.
SRes ReportProgress(ICompressProgressPtr progress, UInt64 in_size, UInt64) {
  const auto* bridge = reinterpret_cast<const ProgressBridge*>(progress);
  if (in_size != static_cast<UInt64>(-1)) (*bridge->callback)(in_size);
  return SZ_OK;
}

// All option ranges are checked before the SDK properties are touched, so a bad option throws
// without any encoder state being made.
CLzmaEncProps EncoderProperties(std::size_t content_size, const LzmaOptions& options) {
  if (options.lc < 0 || options.lc > 8 || options.lp < 0 || options.lp > 4 || options.pb < 0 || options.pb > 4) {
    throw WriterError("LZMA lc must be 0..8, lp and pb 0..4");
  }
  if (options.nice_length < 5 || options.nice_length > 273) throw WriterError("LZMA nice length must be 5..273");
  if (options.hash_bytes < 2 || options.hash_bytes > 4) throw WriterError("LZMA hash bytes must be 2..4");
  CLzmaEncProps properties;
  LzmaEncProps_Init(&properties);
  // Fields the SDK leaves at its defaults are derived from level 9, while the fields set
  // explicitly below override them.
  properties.level = 9;
  std::uint64_t dictionary = options.dictionary;
  if (dictionary == 0) {
    // A zero dictionary option means the content size, clamped to 4
    // KiB..kLzmaDefaultDictionaryLimit: 1,000 bytes gives 4,096, 10 MiB gives 10 MiB, and 200 MiB
    // gives 64 MiB.
    dictionary = std::min<std::uint64_t>(std::max<std::uint64_t>(content_size, 1u << 12), kLzmaDefaultDictionaryLimit);
  }
  // 3 << 29 is 1,610,612,736 bytes (1.5 GiB). An explicit dictionary outside this range is refused
  // rather than clamped.
  if (dictionary < (1u << 12) || dictionary > (3u << 29)) throw WriterError("LZMA dictionary must be 4 KiB..1.5 GiB");
  properties.dictSize = static_cast<UInt32>(dictionary);
  properties.lc = options.lc;
  properties.lp = options.lp;
  properties.pb = options.pb;
  // algo 1 selects the SDK's normal (optimal-parsing) mode instead of the fast mode.
  properties.algo = 1;
  properties.fb = options.nice_length;
  properties.btMode = options.binary_tree ? 1 : 0;
  properties.numHashBytes = options.hash_bytes;
  // A zero match_cycles leaves mc unset, so the SDK derives the match cycles from fb.
  if (options.match_cycles != 0) properties.mc = options.match_cycles;
  properties.writeEndMark = options.end_marker ? 1 : 0;
  // Only a single-threaded encoder guarantees that the same settings give the same bytes on every
  // platform.
  properties.numThreads = 1;
  // reduceSize gives the SDK the real input size, which lets it shrink its dictionary allocation
  // for small content.
  properties.reduceSize = content_size;
  return properties;
}

// The payload is decoded with the installer's LoadLzmaContent and must yield exactly
// content.size() bytes that match. An empty optional from CopyOf is treated as an allocation
// failure. memcmp is skipped for empty content, whose data pointers may be null. The uint32 cast
// cannot truncate, because EncodePayload has already refused larger content.
void Verify(ByteSpan content, const Bytes& payload) {
  std::optional<ByteBuffer> copy = ByteBuffer::CopyOf(AsSpan(payload));
  if (!copy) throw std::bad_alloc();
  Stream source = CreateMemoryStream(std::move(*copy));
  ByteBuffer decoded;
  if (LoadLzmaContent(source, static_cast<std::uint32_t>(content.size()), decoded) != LoadOutcome::Loaded ||
      decoded.size() != content.size() ||
      (!content.empty() && std::memcmp(decoded.data(), content.data(), content.size()) != 0)) {
    throw WriterError("the LZMA stream does not decode to the content");
  }
}

// Accepts decimal digits with an optional suffix: "k" multiplies by 1,024 and "m" by 1,048,576, so
// "64m" gives 67,108,864. Any other suffix, or no digits at all, fails. A suffixed value must be
// below 2^32, so the shift cannot overflow 64 bits.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || next == text.data()) return false;
  if (next == end) return true;
  const std::string_view unit(next, static_cast<std::size_t>(end - next));
  const unsigned shift = unit == "k" ? 10 : unit == "m" ? 20 : 0;
  if (shift == 0 || value >= (1ull << 32)) return false;
  value <<= shift;
  return true;
}

// LZMA expands incompressible data by a little over 1 %.
std::size_t PayloadCapacity(ByteSpan content) { return kLzmaPropertiesSize + content.size() + content.size() / 16 + 4096; }

// Encodes `content` into `out` (PayloadCapacity bytes); returns the payload's size.
std::size_t EncodePayload(ByteSpan content, const LzmaOptions& options, std::uint8_t* out) {
  // UnpackedSize is a u32, so larger content cannot be described by the package.
  if (content.size() > UINT32_MAX) throw WriterError("the package content is larger than 4 GiB - 1");
  const CLzmaEncProps properties = EncoderProperties(content.size(), options);
  // On input, stream_size is the room left after the property bytes; on return, it is the number
  // of stream bytes written.
  SizeT stream_size = PayloadCapacity(content) - kLzmaPropertiesSize;
  SizeT properties_size = kLzmaPropertiesSize;
  // The bridge lives on the stack for the whole LzmaEncode call and is passed only when a progress
  // callback is set.
  ProgressBridge bridge{{ReportProgress}, &options.progress};
  const SRes result =
      LzmaEncode(out + kLzmaPropertiesSize, &stream_size, content.data(), content.size(), &properties,
                 out, &properties_size, properties.writeEndMark,
                 options.progress ? &bridge.vtable : nullptr, &kEncoderAllocator, &kEncoderAllocator);
  // A memory shortage is reported as std::bad_alloc, separately from the encoder's other failures.
  if (result == SZ_ERROR_MEM) throw std::bad_alloc();
  // The payload layout puts exactly kLzmaPropertiesSize property bytes directly before the stream,
  // so any other property size is treated as a failure.
  if (result != SZ_OK || properties_size != kLzmaPropertiesSize) {
    throw WriterError("the LZMA encoder failed with " + std::to_string(result));
  }
  return kLzmaPropertiesSize + stream_size;
}

}  // namespace

// Allocates the worst-case capacity, encodes into it, then trims the vector to the real size.
// Verification runs on the trimmed payload.
Bytes LzmaPayload(ByteSpan content, const LzmaOptions& options) {
  Bytes out(PayloadCapacity(content));
  out.resize(EncodePayload(content, options, out.data()));
  if (options.verify) Verify(content, out);
  return out;
}

std::uint64_t LzmaPayloadSize(ByteSpan content, const LzmaOptions& options) {
  // Left uninitialised: only the pages the encoder writes are ever touched.
  auto out = std::make_unique_for_overwrite<std::uint8_t[]>(PayloadCapacity(content));
  // options.verify is ignored here; only the size is returned.
  return EncodePayload(content, options, out.get());
}

// The payload is built (and verified, if asked) first, then framed: one method byte, a
// little-endian u32 UnpackedSize, and the payload, hence the 5 extra bytes. The size cast is safe
// because LzmaPayload throws for content above UINT32_MAX.
Bytes LzmaPackage(ByteSpan content, const LzmaOptions& options) {
  Bytes payload = LzmaPayload(content, options);
  Bytes out;
  out.reserve(5 + payload.size());
  out.push_back(kMethodLzma);
  AppendU32(out, static_cast<std::uint32_t>(content.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Items are split on commas and processed in order, with a later item overriding an earlier one. A
// trailing comma is accepted, but an empty item between commas lacks "=" and is refused. `options`
// is changed in place, so after an error return it may hold the items already applied.
std::string ParseLzmaSettings(std::string_view text, LzmaOptions& options) {
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return "\"" + std::string(item) + "\" is not KNOB=VALUE";
    const std::string_view knob = item.substr(0, equals), value = item.substr(equals + 1);
    if (knob == "mf") {
      if (value != "bt2" && value != "bt3" && value != "bt4" && value != "hc4") return "mf must be bt2, bt3, bt4 or hc4";
      // value[0] chooses bt or hc, and value[2] gives the hash byte count: "bt3" gives 3 and "hc4"
      // gives 4. Because only these four spellings get here, hash_bytes stays within 2..4.
      options.binary_tree = value[0] == 'b';
      options.hash_bytes = value[2] - '0';
      continue;
    }
    std::uint64_t number = 0;
    // A number is required before the knob is matched, so "foo=x" reports a missing number rather
    // than an unknown knob. The UINT32_MAX check catches suffixed overflow: "4096m" is 2^32 after
    // the shift and is refused.
    if (!ParseNumber(value, number) || number > UINT32_MAX) return "\"" + std::string(item) + "\" needs a number";
    if (knob == "lc") options.lc = static_cast<int>(number);
    else if (knob == "lp") options.lp = static_cast<int>(number);
    else if (knob == "pb") options.pb = static_cast<int>(number);
    else if (knob == "dict") options.dictionary = static_cast<std::uint32_t>(number);
    else if (knob == "fb") options.nice_length = static_cast<int>(number);
    else if (knob == "mc") options.match_cycles = static_cast<std::uint32_t>(number);
    else if (knob == "eos") options.end_marker = number != 0;
    else return "unknown LZMA setting \"" + std::string(knob) + "\"";
  }
  // Ranges are checked on the resulting options rather than per item, so values set before the
  // call are checked too, and dict=0, which means the default, passes.
  if (options.lc > 8 || options.lp > 4 || options.pb > 4) return "lc must be 0..8, lp and pb 0..4";
  if (options.nice_length < 5 || options.nice_length > 273) return "fb must be 5..273";
  if (options.dictionary != 0 && (options.dictionary < (1u << 12) || options.dictionary > (3u << 29))) {
    return "dict must be 4k..1536m";
  }
  return {};
}

}  // namespace ztrx::writer
