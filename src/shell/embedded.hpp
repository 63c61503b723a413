#pragma once
// Files compiled into the program (see cmake/embed.cmake): the web pages, the page scripts,
// the permission set. Compressed files are Brotli streams with their plain size beside them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vorblant::shell {

struct EmbeddedFile {
  std::string_view key;  // "/index.html"
  const unsigned char* data = nullptr;
  std::size_t size = 0;        // stored bytes
  std::size_t plain_size = 0;  // bytes once decompressed
  bool compressed = false;

  // The plain bytes; fails only on a damaged stream, which a build never produces.
  Result<std::string> contents() const;
  // The stored bytes of an uncompressed file, without a copy.
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

struct EmbeddedTable {
  std::span<const EmbeddedFile> files;

  const EmbeddedFile* find(std::string_view key) const;
};

// Decompresses a Brotli stream whose plain size is known.
Result<std::string> brotli_decompress(std::span<const unsigned char> stream, std::size_t plain_size);

}  // namespace vorblant::shell
