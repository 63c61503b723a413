#include "shell/embedded.hpp"

#include <brotli/decode.h>

namespace vorblant::shell {

Result<std::string> brotli_decompress(std::span<const unsigned char> stream, std::size_t plain_size) {
  // One spare byte lets a stream that is longer than announced fail instead of being cut.
  std::string out(plain_size + 1, '\0');
  std::size_t written = out.size();
  auto rc = BrotliDecoderDecompress(stream.size(), stream.data(), &written,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || written != plain_size) {
    return err("damaged compressed resource");
  }
  out.resize(plain_size);
  return out;
}

Result<std::string> EmbeddedFile::contents() const {
  if (!compressed) return std::string(text());
  return brotli_decompress({data, size}, plain_size);
}

const EmbeddedFile* EmbeddedTable::find(std::string_view key) const {
  for (const auto& f : files) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

}  // namespace vorblant::shell
