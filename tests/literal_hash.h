// The chain hash as its definition reads, for the fuzzers and checkers to
// hold the engine's fast forms to: bytes as signed 8-bit values, the
// remainder taken after every byte.
#pragma once

#include <cstdint>
#include <string>

inline uint32_t literal_hash(const std::string &word, uint32_t chains)
{
    uint32_t h = 0;
    for (char c : word) {
        int32_t s = static_cast<signed char>(c);
        h = (h * 64 + static_cast<uint32_t>(s)) % chains;
    }
    return h;
}
