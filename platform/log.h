#pragma once
// Event log: each entry is one appended line with the local date and time and
// three hexadecimal words, forced through to the disk at once. Beside it, the
// machine's physical memory.
#include <cstdint>

void log_set_path(const char* path);
void log_free_path();
void log_append(uint32_t a, uint32_t b, uint32_t c);
void log_force_to_disk(const char* path);
uint64_t log_avail_phys_memory();
uint64_t log_total_phys_memory();
// Two further queries of the interface; they report nothing and answer 0.
int32_t log_query_reserved_a();
int32_t log_query_reserved_b();
