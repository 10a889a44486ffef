// crc: table-driven CRC-32 for PNG chunk checks.
#include "crc.h"

// Computes CRC-32 one byte at a time through a lookup table shared by all callers.
static uint32_t crc_table[256];
static bool crc_table_computed = false;

void make_crc_table() {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
  crc_table_computed = true;
}

uint32_t update_crc(uint32_t crc, const unsigned char *buf, size_t len) {
  if (!crc_table_computed) make_crc_table();
  uint32_t c = crc;
  // The register's low byte, mixed with the input byte, picks the entry that stands for eight
  // single-bit steps.
  for (size_t n = 0; n < len; n++) c = crc_table[(c ^ buf[n]) & 0xff] ^ (c >> 8);
  return c;
}

uint32_t crc(const unsigned char *buf, size_t len) {
  return update_crc(0xffffffffu, buf, len) ^ 0xffffffffu;
}
