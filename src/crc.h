// crc: the CRC-32 that guards every PNG chunk (reflected polynomial
// 0xEDB88320, register started at all ones, result complemented), computed
// with a 256-entry table that is filled on first use.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills the table; update_crc calls it on first use.
void make_crc_table();
// Continues a running CRC over more bytes, without the final complement.
uint32_t update_crc(uint32_t crc, const unsigned char *buf, size_t len);
// The complete CRC of one buffer.
uint32_t crc(const unsigned char *buf, size_t len);
