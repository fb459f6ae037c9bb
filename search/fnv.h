// One digest of bytes for the search's keys (FNV-1a, 64 bits): a stop's
// key, what a trapped access holds in its registers, and what a worker
// keeps at a write.
#ifndef SEARCH_FNV_H
#define SEARCH_FNV_H

#include <cstddef>
#include <cstdint>

namespace search {

constexpr std::uint64_t FnvStart = 14695981039346656037U;

inline void Mix(std::uint64_t &digest, const void *bytes, std::size_t size) {
  const auto *at = static_cast<const unsigned char *>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    digest = (digest ^ at[i]) * 1099511628211U;
  }
}

}  // namespace search

#endif
